# The README and the manual page against the built program: the page
# formats without warnings, every example command runs, every option and
# colour shown is accepted, the quoted messages are the program's, the
# version is the project's, and an install lays out bin/ and the page.
# CONTRIBUTING.md against the tree: its map names every source file, and
# the files, tests and names it points to exist. The README's own-images
# pipelines run as written through ImageMagick on images the test draws,
# and every link and anchor between the Markdown pages leads somewhere.
set(docs_check ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_docs.py)

add_test(NAME docs.manpage COMMAND ${docs_check} manpage ${PROJECT_SOURCE_DIR})
add_test(NAME docs.contributing COMMAND ${docs_check} contributing ${PROJECT_SOURCE_DIR})
add_test(NAME docs.links COMMAND ${docs_check} links ${PROJECT_SOURCE_DIR})
foreach(mode IN ITEMS examples options colours messages own_images)
  add_test(NAME docs.${mode}
           COMMAND ${docs_check} ${mode} ${PROJECT_SOURCE_DIR} $<TARGET_FILE:softrim>)
endforeach()
add_test(NAME docs.version
         COMMAND ${docs_check} version ${PROJECT_SOURCE_DIR} $<TARGET_FILE:softrim>
                 ${PROJECT_VERSION})
add_test(NAME docs.install
         COMMAND ${docs_check} install ${PROJECT_SOURCE_DIR} ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR})
# The same examples with a program called convert first on PATH that is not
# ImageMagick: it must be passed over, never taken for the converter.
add_test(NAME docs.examples_other_convert
         COMMAND ${CMAKE_COMMAND} -E env
                 "PATH=${CMAKE_CURRENT_LIST_DIR}/fixtures/not-imagemagick:$ENV{PATH}"
                 ${docs_check} examples ${PROJECT_SOURCE_DIR} $<TARGET_FILE:softrim>)
