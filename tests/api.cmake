# The public interface (include/softrim.h): held to the program byte for
# byte on the corpora through api_run, a stand-in for the program made of
# the interface alone, and its calls tested one by one.
add_executable(api_run ${CMAKE_CURRENT_LIST_DIR}/api_run.cpp)
target_link_libraries(api_run PRIVATE softrim_core)
add_test(NAME api_compare
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/api_compare.py
          --softrim $<TARGET_FILE:softrim> --api-run $<TARGET_FILE:api_run>
          ${SOFTRIM_CORPUS} ${PROJECT_SOURCE_DIR}/examples
          --quick ${PROJECT_SOURCE_DIR}/fuzz/corpus)
set_tests_properties(api_compare PROPERTIES PASS_REGULAR_EXPRESSION "api_compare: [0-9]+ passed, 0 failed")

# With the program's test switches: its runs from the command line, the
# hostile ones and the differential test again on the scalar and SSE2
# kernel sets (the widest the processor has runs above), so that a fault
# in a kernel set this processor would not choose is seen end to end.
if(SOFTRIM_TEST_SWITCHES)
  foreach(set scalar sse2)
    add_test(NAME kernels.${set}.cli
      COMMAND softrim_tests --gtest_filter=Cli*:Stream*:Corpus*:Verbose*)
    add_test(NAME kernels.${set}.hostile COMMAND softrim_hostile_tests --gtest_filter=HostileCli*)
    add_test(NAME kernels.${set}.difftest
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/reference/difftest.py
              --softrim $<TARGET_FILE:softrim> --seed 2 --cases 300 --corpus ${SOFTRIM_CORPUS})
    # Files of their own: these run beside the same tests on the widest set.
    set(kernels_tmp ${CMAKE_CURRENT_BINARY_DIR}/kernels-${set}/)
    file(MAKE_DIRECTORY ${kernels_tmp})
    set_tests_properties(kernels.${set}.cli kernels.${set}.hostile kernels.${set}.difftest
      PROPERTIES ENVIRONMENT "SOFTRIM_TEST_KERNELS=${set};TEST_TMPDIR=${kernels_tmp};TMPDIR=${kernels_tmp}")
    set_tests_properties(kernels.${set}.difftest PROPERTIES
      PASS_REGULAR_EXPRESSION "difftest: [0-9]+ passed, 0 failed")
  endforeach()
endif()

# Eight threads at once, each on objects and images of its own: built with
# the thread sanitizer by the test command (tests/run.sh), and here as it is.
find_package(Threads REQUIRED)
add_executable(softrim_api_threads ${CMAKE_CURRENT_LIST_DIR}/test_api_threads.cpp)
target_link_libraries(softrim_api_threads PRIVATE softrim_core Threads::Threads)
add_test(NAME api_threads COMMAND softrim_api_threads)
set_tests_properties(api_threads PROPERTIES PASS_REGULAR_EXPRESSION "api_threads: 8 passed, 0 failed")
