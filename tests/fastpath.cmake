# filter_row against a plain loop of filter_pixel over random rows: the
# guard that keeps the row filter's shortcuts bit-exact.
add_executable(softrim_fastpath_tests ${CMAKE_CURRENT_LIST_DIR}/test_fastpath.cpp)
target_link_libraries(softrim_fastpath_tests PRIVATE softrim_core GTest::gtest GTest::gtest_main)
gtest_discover_tests(softrim_fastpath_tests DISCOVERY_TIMEOUT 30)
