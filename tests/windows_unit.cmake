# The unit tests of the reader, writer, colours, filter and options for a
# Windows build: the in-process cases of the suite's own sources, built
# without those that need pipes, signals or child processes. They are not
# run at build time (the host cannot); tests/windows.sh runs them under wine.
softrim_test_program(softrim_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_color.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_options.cpp)
