# The installed documentation and shell completion, and the Debian packages
# that `cpack -G DEB` makes in the build folder from the install rules, one
# for each install component, split as Debian splits a library:
#   softrim_<version>_<arch>.deb         (program) /usr/bin/softrim, the
#       manual page, /usr/share/doc/softrim/{copyright,changelog.gz} and the
#       bash completion;
#   libsoftrim1_<version>_<arch>.deb     (library) the shared library, named
#       after its soname, with a shlibs file for the programs built on it;
#   libsoftrim-dev_<version>_<arch>.deb  (development) the header, the
#       libsoftrim.so link, the static library, softrim.pc and the CMake
#       package;
#   python3-softrim_<version>_<arch>.deb (python) the Python package in
#       /usr/lib/python3/dist-packages/softrim, when it is built
#       (cmake/python.cmake; tests/package.sh builds it ON).
# Each carries its own /usr/share/doc/<package>/ with the copyright file and
# the changelog.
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
  install(FILES ${SOFTRIM_DOC_OUT}/softrim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT program)
  set(SOFTRIM_PACKAGE_DOCS ${SOFTRIM_DOC_OUT}/copyright ${SOFTRIM_DOC_OUT}/changelog.gz)
else()
  message(STATUS "softrim: no gzip; the manual page is installed uncompressed")
  install(FILES docs/softrim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  set(SOFTRIM_PACKAGE_DOCS ${SOFTRIM_DOC_OUT}/copyright)
endif()
install(FILES ${SOFTRIM_PACKAGE_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
install(FILES completions/softrim.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME softrim COMPONENT program)

# The library packages' own copies of the copyright file and changelog, as
# Debian wants in every package; a plain `cmake --install` leaves them out.
set(SOFTRIM_LIBRARY_PACKAGE libsoftrim${PROJECT_VERSION_MAJOR})
set(softrim_package_parts library:${SOFTRIM_LIBRARY_PACKAGE} development:libsoftrim-dev)
if(SOFTRIM_WITH_PYTHON)
  list(APPEND softrim_package_parts python:python3-softrim)
endif()
foreach(part IN LISTS softrim_package_parts)
  string(REPLACE ":" ";" part "${part}")
  list(GET part 0 component)
  list(GET part 1 package)
  install(FILES ${SOFTRIM_PACKAGE_DOCS} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development)
set(CPACK_PACKAGE_NAME softrim)
set(CPACK_PACKAGE_VENDOR "the softrim developers")
set(CPACK_PACKAGE_CONTACT "softrim developers <softrim@example.org>")
# Each package's description: its summary, then lines of at most 80
# characters, as the control file wants them.
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
"soften stair-stepped corners in PBM, PGM and PPM images
softrim smooths the jagged, stair-stepped edges between a foreground and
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
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME softrim)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${SOFTRIM_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs file: a program built on libsoftrim.so.1 of this version needs
# this version or a later one of the same soname.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg's ldconfig trigger refreshes the linker's cache once for all the
# packages installed together (CPack's own postinst and postrm also call
# ldconfig, which lintian notes with a warning).
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/libsoftrim/triggers)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
"library to soften stair-stepped corners in images
The shared library of softrim, which smooths the jagged, stair-stepped
edges between a foreground and a background colour in line art, scans and
icons. Each pixel at a right-angled corner of the two colours becomes a
weighted average of its neighbourhood; every other pixel passes through
unchanged. It filters gray and RGB images of 8 or 16 bits a sample and
packed bitmaps, whole in memory or a row at a time.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libsoftrim-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${SOFTRIM_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
"library to soften stair-stepped corners in images - development files
The header softrim.h, the static library, the pkg-config file softrim.pc
and the CMake package (find_package(softrim CONFIG), target
softrim::softrim) for building programs on libsoftrim, which softens the
stair-stepped corners between two colours of an image.")
# python3-softrim: the Python package (cmake/python.cmake) in
# /usr/lib/python3/dist-packages, for the python3 it was built for.
if(SOFTRIM_WITH_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-softrim)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  math(EXPR softrim_python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${softrim_python_next}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS python3-pil)
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
"Python module to soften stair-stepped corners in images
The Python package softrim: softrim.soften() smooths the jagged,
stair-stepped edges between a foreground and a background colour of numpy
arrays (uint8, uint16, bool bitmaps) and Pillow images, with the results
of the softrim program, and python3 -m softrim runs on image files with the
program's options.")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
