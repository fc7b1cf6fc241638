# PNG through the built program, against its PNM path; the PNG files are
# made and decoded with libspng (tests/png_kit.h).
softrim_test_program(softrim_png_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_png.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png_kit.cpp)
target_link_libraries(softrim_png_tests PRIVATE PkgConfig::SPNG)
gtest_discover_tests(softrim_png_tests DISCOVERY_TIMEOUT 30)
