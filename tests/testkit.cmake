# The test kit: one library for the tests, the fuzz replay and the seed
# generator. It holds the whole-image decoder (decode), the runner for the
# built program and the sample list (test_support), the generated images
# (sample_images) and the in-memory run of the reader, filter and writer
# (harness). Both tests/ and fuzz/ include this file; it is read once.
include_guard(GLOBAL)

set(SOFTRIM_CORPUS "${CMAKE_CURRENT_LIST_DIR}/corpus" CACHE PATH "Sample PNM files with MANIFEST.tsv")

add_library(softrim_testkit STATIC
  ${CMAKE_CURRENT_LIST_DIR}/decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_support.cpp)
# The runner forks the program and the harness writes to memory streams:
# POSIX both, so a Windows build of the kit has the files and the decoder
# alone, for the in-process unit tests.
if(NOT WIN32)
  target_sources(softrim_testkit PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/run_child.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/sample_images.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/harness.cpp)
endif()
# PNG files made and taken apart, where PNG is built in.
if(SOFTRIM_WITH_PNG)
  target_sources(softrim_testkit PRIVATE ${CMAKE_CURRENT_LIST_DIR}/png_kit.cpp)
  target_link_libraries(softrim_testkit PUBLIC softrim_png)
endif()
target_include_directories(softrim_testkit PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/fuzz)
target_link_libraries(softrim_testkit PUBLIC softrim_test_support softrim_core)
target_compile_definitions(softrim_testkit PRIVATE
  SOFTRIM_BINARY="$<TARGET_FILE:softrim>"
  SOFTRIM_CORPUS="${SOFTRIM_CORPUS}")
if(SOFTRIM_SANITIZE)
  target_compile_definitions(softrim_testkit PUBLIC SOFTRIM_SANITIZED=1)
endif()
add_dependencies(softrim_testkit softrim)

# A gtest program of the suite on the kit; `name` and its sources. A run of
# the program killed for time fails the test that made it.
function(softrim_test_program name)
  add_executable(${name} ${ARGN})
  if(NOT WIN32)
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/child_killed_gtest.cpp)
  endif()
  target_link_libraries(${name} PRIVATE softrim_testkit GTest::gtest GTest::gtest_main)
endfunction()
