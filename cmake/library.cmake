# The library as others build against it, installed by `cmake --install`:
#
#   lib/libsoftrim.so.1.x.y    the shared library (soname libsoftrim.so.1),
#   lib/libsoftrim.so.1          exporting the names softrim_* and nothing else
#   lib/libsoftrim.so          the link for `-lsoftrim` (development)
#   lib/libsoftrim.a           the library itself, position-independent, for
#                                static users and for modules made shared
#   include/softrim.h          the public header
#   lib/pkgconfig/softrim.pc   `pkg-config --cflags --libs softrim`; with
#                                --static, the C++ runtime too
#   lib/cmake/softrim/         find_package(softrim CONFIG): the targets
#                                softrim::softrim (shared) and
#                                softrim::softrim_static
#
# ABI: the soname's number is the project's major version. It changes only
# when a call or a field of the header is removed or changes its meaning;
# calls and settings fields are only ever added (softrim_settings carries
# its size, softrim_filter is opaque), and such a release raises the minor
# version alone.
#
# Install components, one for each Debian package (cmake/packaging.cmake):
# `library` (the shared library), `development` (the rest above) and
# `program` (the command and its documents).

include(CMakePackageConfigHelpers)

# The library's objects are compiled once, for the program, the tests and
# both libraries: position-independent, and with every name hidden that
# the header does not mark SOFTRIM_API.
set_target_properties(softrim_library PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  OUTPUT_NAME softrim
  EXPORT_NAME softrim_static)
# The program's layer on top is position-independent too, for the Python
# module that links it.
set_target_properties(softrim_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The Windows build is the one static softrim.exe: no DLL.
if(NOT WIN32)
  add_library(softrim_shared SHARED $<TARGET_OBJECTS:softrim_library>)
  set_target_properties(softrim_shared PROPERTIES
    OUTPUT_NAME softrim
    EXPORT_NAME softrim
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(softrim_shared PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The version script keeps the dynamic table to the header's names even
  # where code has a visibility of its own, as the C++ library gives its
  # templates: a second guard, each of the two enough on its own today.
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE)
    set(softrim_symbols ${PROJECT_SOURCE_DIR}/cmake/softrim.map)
    target_link_options(softrim_shared PRIVATE -Wl,--version-script=${softrim_symbols})
    set_target_properties(softrim_shared PROPERTIES LINK_DEPENDS ${softrim_symbols})
  endif()
  install(TARGETS softrim_shared EXPORT softrim-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
            NAMELINK_COMPONENT development)
endif()

# Static users also link the C++ runtime the core was built with: the C++
# compiler's own libraries less those every C program gets.
set(softrim_private_libs ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM softrim_private_libs c gcc gcc_s gcc_eh)
list(REMOVE_DUPLICATES softrim_private_libs)
# A project in C alone gets them from the installed static target.
target_link_libraries(softrim_library INTERFACE "$<INSTALL_INTERFACE:${softrim_private_libs}>")
install(TARGETS softrim_library EXPORT softrim-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/softrim.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# softrim.pc, written when it is installed, so that its prefix is the one
# installed to (`cmake --install build --prefix DIR`), not the configured
# one, and Libs.private naming the C++ runtime.
set(softrim_pc_libs ${softrim_private_libs})
list(TRANSFORM softrim_pc_libs PREPEND -l)
string(JOIN " " SOFTRIM_PC_LIBS_PRIVATE ${softrim_pc_libs})
set(softrim_pc ${PROJECT_BINARY_DIR}/softrim.pc)
install(CODE "
  set(SOFTRIM_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(SOFTRIM_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(SOFTRIM_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  foreach(dir SOFTRIM_PC_LIBDIR SOFTRIM_PC_INCLUDEDIR)
    if(NOT IS_ABSOLUTE \"\${\${dir}}\")
      set(\${dir} \"\\\${prefix}/\${\${dir}}\")
    endif()
  endforeach()
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(SOFTRIM_PC_LIBS_PRIVATE \"${SOFTRIM_PC_LIBS_PRIVATE}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/softrim.pc.in\" \"${softrim_pc}\" @ONLY)
" COMPONENT development)
install(FILES ${softrim_pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# find_package(softrim CONFIG), relocatable with the tree it is installed in.
set(softrim_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/softrim)
configure_package_config_file(cmake/softrim-config.cmake.in
  ${PROJECT_BINARY_DIR}/softrim-config.cmake INSTALL_DESTINATION ${softrim_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/softrim-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/softrim-config.cmake
              ${PROJECT_BINARY_DIR}/softrim-config-version.cmake
        DESTINATION ${softrim_cmake_dir} COMPONENT development)
install(EXPORT softrim-targets NAMESPACE softrim:: DESTINATION ${softrim_cmake_dir}
        COMPONENT development)
