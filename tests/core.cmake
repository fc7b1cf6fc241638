# Unit tests of the reader, writer, colours, filter and options, and runs of
# the built program.
add_executable(softrim_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_color.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_corpus.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/sample_images.cpp)
target_include_directories(softrim_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_link_libraries(softrim_tests PRIVATE softrim_core GTest::gtest GTest::gtest_main)
target_compile_definitions(softrim_tests PRIVATE
  SOFTRIM_BINARY="$<TARGET_FILE:softrim>"
  SOFTRIM_CORPUS="${SOFTRIM_CORPUS}")
add_dependencies(softrim_tests softrim)
gtest_discover_tests(softrim_tests DISCOVERY_TIMEOUT 30)
