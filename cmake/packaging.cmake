# The installed documentation and shell completion, and the Debian package
# that `cpack -G DEB` makes in the build folder from every install rule:
#   softrim_<version>_<arch>.deb with /usr/bin/softrim, the manual page,
#   /usr/share/doc/softrim/{copyright,changelog.gz} and the bash completion.

set(SOFTRIM_DOC_OUT ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${SOFTRIM_DOC_OUT})

# The changelog names the release; it must be the project's version.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog SOFTRIM_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT SOFTRIM_CHANGELOG_TOP MATCHES "^softrim \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${SOFTRIM_CHANGELOG_TOP}', not version ${PROJECT_VERSION}")
endif()

# The copyright file in Debian's machine-readable form, with the licence
# text of LICENSE (MIT, which Debian calls Expat) indented under it.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE SOFTRIM_LICENSE)
string(REGEX REPLACE "^.*Copyright \\(c\\) ([^\n]*)\n\n" "" SOFTRIM_LICENSE_TERMS "${SOFTRIM_LICENSE}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${SOFTRIM_LICENSE}")
set(SOFTRIM_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(STRIP "${SOFTRIM_LICENSE_TERMS}" SOFTRIM_LICENSE_TERMS)
string(REPLACE "\n\n" "\n.\n" SOFTRIM_LICENSE_TERMS "${SOFTRIM_LICENSE_TERMS}")
string(REPLACE "\n" "\n " SOFTRIM_LICENSE_TERMS "${SOFTRIM_LICENSE_TERMS}")
file(WRITE ${SOFTRIM_DOC_OUT}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: softrim

Files: *
Copyright: ${SOFTRIM_COPYRIGHT_HOLDER}
License: Expat
 ${SOFTRIM_LICENSE_TERMS}
")

# The manual page and the changelog are installed compressed, as Debian
# wants them: gzip -9n, best compression and no name or time stamp, so the
# same sources give the same package.
find_program(SOFTRIM_GZIP gzip)
if(SOFTRIM_GZIP)
  set(SOFTRIM_GZIPPED)
  foreach(source docs/softrim.1 packaging/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${SOFTRIM_DOC_OUT}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${SOFTRIM_DOC_OUT}/${name}
      COMMAND ${SOFTRIM_GZIP} -9nf ${SOFTRIM_DOC_OUT}/${name}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} VERBATIM)
    list(APPEND SOFTRIM_GZIPPED ${SOFTRIM_DOC_OUT}/${name}.gz)
  endforeach()
  add_custom_target(softrim_docs ALL DEPENDS ${SOFTRIM_GZIPPED})
  install(FILES ${SOFTRIM_DOC_OUT}/softrim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${SOFTRIM_DOC_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  message(STATUS "softrim: no gzip; the manual page is installed uncompressed")
  install(FILES docs/softrim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${SOFTRIM_DOC_OUT}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES completions/softrim.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME softrim)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME softrim)
set(CPACK_PACKAGE_VENDOR "the softrim developers")
set(CPACK_PACKAGE_CONTACT "softrim developers <softrim@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "soften stair-stepped corners in PBM, PGM and PPM images")
# Lines of at most 80 characters, as the control file wants them.
set(CPACK_PACKAGE_DESCRIPTION
"softrim smooths the jagged, stair-stepped edges between a foreground and
a background colour in line art, scans and icons stored as portable
anymaps. Each pixel at a right-angled corner of the two colours becomes
a weighted average of its neighbourhood; every other pixel passes
through unchanged.

It reads one PBM, PGM or PPM image (plain or raw, 8 or 16 bits a sample)
from a file or standard input and writes the result to standard output,
holding only three rows in memory, so it fits in pipelines with other
image tools. Colours are chosen by name or number, and options pick
which side of the boundary is softened.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
