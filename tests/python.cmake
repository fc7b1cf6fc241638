# The Python package's tests (python/tests), with pytest on the interpreter
# the package was built for, against the build tree's package and the built
# program. tests/python.sh runs the same tables on an installed tree.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pytest, PIL"
                RESULT_VARIABLE softrim_pytest_missing OUTPUT_QUIET ERROR_QUIET)
if(softrim_pytest_missing)
  message(STATUS "softrim: the Python package's tests left out: ${Python3_EXECUTABLE} lacks pytest or Pillow (Debian/Ubuntu: apt-get install python3-pytest python3-pil)")
else()
  add_test(NAME python.pytest
           COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/python/tests)
  set(softrim_pytest_env PYTHONPATH=${CMAKE_BINARY_DIR}/python SOFTRIM_PROGRAM=$<TARGET_FILE:softrim>
      PYTHONDONTWRITEBYTECODE=1)
  if(softrim_python_preload)
    # An AddressSanitizer build: the sanitizer's runtime first in the
    # interpreter; the leaks are the interpreter's own, not looked for.
    list(APPEND softrim_pytest_env LD_PRELOAD=${softrim_python_preload}
         ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:abort_on_error=1)
  endif()
  set_tests_properties(python.pytest PROPERTIES ENVIRONMENT "${softrim_pytest_env}")
endif()
