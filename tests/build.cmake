# The program builds with CMake and a compiler alone: a configure that finds
# neither GoogleTest nor Google Benchmark nor Python still builds softrim,
# and says which parts it left out.
add_test(NAME build.program_alone
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE=${PROJECT_SOURCE_DIR} -DBINARY=${CMAKE_CURRENT_BINARY_DIR}/program-alone
          -DCXX=${CMAKE_CXX_COMPILER}
          -P ${CMAKE_CURRENT_LIST_DIR}/build_program_alone.cmake)
set_tests_properties(build.program_alone PROPERTIES TIMEOUT 600)
