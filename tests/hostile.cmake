# Hostile input: truncations, mutations and saved crashers in-process through
# the fuzz harness, and the built program against resource traps and broken
# standard streams.
add_executable(softrim_hostile_tests
  ${CMAKE_CURRENT_LIST_DIR}/hostile_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_hostile_cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_truncation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_mutations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_regressions.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/harness.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/sample_images.cpp)
target_include_directories(softrim_hostile_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz
  ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(softrim_hostile_tests PRIVATE softrim_core GTest::gtest GTest::gtest_main)
target_compile_definitions(softrim_hostile_tests PRIVATE
  SOFTRIM_BINARY="$<TARGET_FILE:softrim>"
  SOFTRIM_CORPUS="${SOFTRIM_CORPUS}"
  SOFTRIM_REGRESSIONS="${CMAKE_CURRENT_LIST_DIR}/regressions")
add_dependencies(softrim_hostile_tests softrim)
set(hostile_env "")
if(SOFTRIM_SANITIZE)
  target_compile_definitions(softrim_hostile_tests PRIVATE SOFTRIM_SANITIZED=1)
  # The rows live until the process ends, on purpose; and a reservation that
  # the system refuses must come back as a null pointer, as it does without
  # the sanitizer, so that the program's own out-of-memory path runs.
  set(hostile_env "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0")
endif()
gtest_discover_tests(softrim_hostile_tests DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "${hostile_env}" TIMEOUT 600)
