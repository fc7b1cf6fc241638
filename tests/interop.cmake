# Other programs read what softrim writes: Pillow, with Debian's python3.
find_program(SOFTRIM_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(SOFTRIM_SYSTEM_PYTHON)
  add_test(NAME interop.pillow
           COMMAND ${SOFTRIM_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/interop/pillow_check.py
                   $<TARGET_FILE:softrim> ${SOFTRIM_CORPUS})
  set_tests_properties(interop.pillow PROPERTIES SKIP_RETURN_CODE 77)
endif()
