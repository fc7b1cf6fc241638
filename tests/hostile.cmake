# Hostile input: truncations, mutations and saved crashers in-process through
# the fuzz harness, and the built program against resource traps and broken
# standard streams.
softrim_test_program(softrim_hostile_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_hostile_cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_truncation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_mutations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_regressions.cpp)
target_compile_definitions(softrim_hostile_tests PRIVATE
  SOFTRIM_REGRESSIONS="${CMAKE_CURRENT_LIST_DIR}/regressions")
set(hostile_env "")
if(SOFTRIM_SANITIZE)
  # A reservation that the system refuses must come back as a null pointer,
  # as it does without the sanitizer, so that the program's own
  # out-of-memory path runs. Leaks are looked for as everywhere else.
  set(hostile_env "ASAN_OPTIONS=allocator_may_return_null=1")
endif()
gtest_discover_tests(softrim_hostile_tests DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "${hostile_env}" TIMEOUT 600)
