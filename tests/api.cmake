# The public interface (include/softrim.h): held to the program byte for
# byte on the corpora through api_run, a stand-in for the program made of
# the interface alone, and its calls tested one by one.
add_executable(api_run ${CMAKE_CURRENT_LIST_DIR}/api_run.cpp)
target_link_libraries(api_run PRIVATE softrim_core)
add_test(NAME api_compare
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/api_compare.py
          --softrim $<TARGET_FILE:softrim> --api-run $<TARGET_FILE:api_run>
          ${SOFTRIM_CORPUS} ${PROJECT_SOURCE_DIR}/examples
          --quick ${PROJECT_SOURCE_DIR}/fuzz/corpus)
set_tests_properties(api_compare PROPERTIES PASS_REGULAR_EXPRESSION "api_compare: [0-9]+ passed, 0 failed")
