# The README and the manual page against the built program: the page
# formats without warnings, every example command runs, every option and
# colour shown is accepted, the quoted messages are the program's, the
# version is the project's, and an install lays out bin/ and the page.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(docs_check ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_docs.py)

add_test(NAME docs.manpage COMMAND ${docs_check} manpage ${PROJECT_SOURCE_DIR})
foreach(mode IN ITEMS examples options colours messages)
  add_test(NAME docs.${mode}
           COMMAND ${docs_check} ${mode} ${PROJECT_SOURCE_DIR} $<TARGET_FILE:softrim>)
endforeach()
add_test(NAME docs.version
         COMMAND ${docs_check} version ${PROJECT_SOURCE_DIR} $<TARGET_FILE:softrim>
                 ${PROJECT_VERSION})
add_test(NAME docs.install
         COMMAND ${docs_check} install ${PROJECT_SOURCE_DIR} ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR})
