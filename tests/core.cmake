# Unit tests of the reader, writer, colours, filter and options, and runs of
# the built program.
softrim_test_program(softrim_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_color.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_cli_kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_corpus.cpp)
target_compile_definitions(softrim_tests PRIVATE SOFTRIM_CORPUS="${SOFTRIM_CORPUS}")
gtest_discover_tests(softrim_tests DISCOVERY_TIMEOUT 30)
