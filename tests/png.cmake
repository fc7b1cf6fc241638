# PNG through the built program, against its PNM path; the PNG files are
# made and decoded with libspng (tests/png_kit.h, in the test kit).
softrim_test_program(softrim_png_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_png.cpp)
gtest_discover_tests(softrim_png_tests DISCOVERY_TIMEOUT 30)
