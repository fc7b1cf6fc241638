# The program against an independent model in Python, on random images and
# command lines: every sample, status and message must agree.
add_test(NAME difftest
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/reference/difftest.py
          --softrim $<TARGET_FILE:softrim> --seed 1 --cases 500 --corpus ${SOFTRIM_CORPUS})
set_tests_properties(difftest PROPERTIES PASS_REGULAR_EXPRESSION "difftest: [0-9]+ passed, 0 failed")
