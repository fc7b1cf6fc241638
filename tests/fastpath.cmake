# The vector paths against the plain definitions: filter_row against a loop
# of filter_pixel over random rows, and raw gray rows read and written
# against byte-by-byte expectations. The row filter's tests run every
# kernel set the processor runs. Built twice: against the core as the
# program has it, and against a copy built without the AVX2 kernels, which
# has the scalar and SSE2 ones alone. tests/mutants.sh plants faults in
# both and requires these tests to fail.
set(fastpath_core_sources ${softrim_library_sources} ${softrim_layer_sources})
list(TRANSFORM fastpath_core_sources PREPEND ${PROJECT_SOURCE_DIR}/)
add_library(softrim_core_baseline STATIC ${fastpath_core_sources})
target_compile_options(softrim_core_baseline PRIVATE ${softrim_conversion_warnings})
target_include_directories(softrim_core_baseline PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(softrim_core_baseline PRIVATE SOFTRIM_NO_AVX2 SOFTRIM_VERSION="${PROJECT_VERSION}")

foreach(core IN ITEMS softrim_core softrim_core_baseline)
  set(fastpath_target ${core}_fastpath_tests)
  add_executable(${fastpath_target} ${CMAKE_CURRENT_LIST_DIR}/test_fastpath.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/test_blocks.cpp ${CMAKE_CURRENT_LIST_DIR}/test_api.cpp)
  target_link_libraries(${fastpath_target} PRIVATE softrim_test_support ${core} GTest::gtest GTest::gtest_main)
  if(core STREQUAL softrim_core_baseline)
    # So that the tests' simd_has_avx2() answers for the core they run.
    target_compile_definitions(${fastpath_target} PRIVATE SOFTRIM_NO_AVX2)
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    gtest_discover_tests(${fastpath_target} TEST_PREFIX ${core}. DISCOVERY_TIMEOUT 30)
  endif()
endforeach()
