# Configures and builds softrim as someone would who has only CMake and a
# C++ compiler: the test, benchmark and Python packages are hidden from
# find_package (and the GoogleTest source tree with them). Then runs the
# program once on a sample, and installs what that build made into a
# staging root (DESTDIR), as the README's quick start and install have it.
# Run with: cmake -DSOURCE=... -DBINARY=... -DCXX=... -P build_program_alone.cmake
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -DCMAKE_CXX_COMPILER=${CXX}
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
  OUTPUT_VARIABLE configure_out ERROR_VARIABLE configure_err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${configure_out}\n${configure_err}")
endif()
foreach(part IN ITEMS "tests left out" "benchmarks left out" "PNG left out: libspng was not found (Debian/Ubuntu: apt-get install libspng-dev")
  string(FIND "${configure_out}" "softrim: ${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "configure did not say 'softrim: ${part}':\n${configure_out}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target softrim
                OUTPUT_VARIABLE build_out ERROR_VARIABLE build_err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "build failed:\n${build_out}\n${build_err}")
endif()
execute_process(COMMAND ${BINARY}/softrim -quiet ${SOURCE}/examples/ring.pbm
                OUTPUT_VARIABLE image RESULT_VARIABLE status)
string(SUBSTRING "${image}" 0 2 magic)
if(NOT status EQUAL 0 OR NOT magic STREQUAL "P5")
  message(FATAL_ERROR "the program built alone did not filter examples/ring.pbm (status ${status})")
endif()
# Without libspng a PNG gets the hint to convert it, in one line, and -png
# is still a word the program knows.
execute_process(COMMAND ${BINARY}/softrim ${SOURCE}/examples/ring.png
                OUTPUT_VARIABLE image ERROR_VARIABLE said RESULT_VARIABLE status)
if(NOT status EQUAL 1 OR NOT said MATCHES "^softrim: '[^\n]*ring.png' is a PNG image, not PBM, PGM or PPM; convert it first: [^\n]*\n$")
  message(FATAL_ERROR "the program built alone said of a PNG (status ${status}): ${said}")
endif()
execute_process(COMMAND ${BINARY}/softrim -png ${SOURCE}/examples/ring.pbm
                OUTPUT_VARIABLE image ERROR_VARIABLE said RESULT_VARIABLE status)
if(NOT status EQUAL 1 OR NOT said MATCHES "^softrim: -png: this softrim was built without PNG[^\n]*\n$")
  message(FATAL_ERROR "the program built alone said of -png (status ${status}): ${said}")
endif()

# `cmake --install` after building the program target alone.
set(staging ${BINARY}/staging)
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${staging} ${CMAKE_COMMAND} --install ${BINARY}
                OUTPUT_VARIABLE install_out ERROR_VARIABLE install_err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install after --target softrim failed:\n${install_out}\n${install_err}")
endif()
file(STRINGS ${BINARY}/CMakeCache.txt prefix REGEX "^CMAKE_INSTALL_PREFIX:")
file(STRINGS ${BINARY}/CMakeCache.txt libdir REGEX "^CMAKE_INSTALL_LIBDIR:")
string(REGEX REPLACE "^[^=]*=" "" prefix "${prefix}")
string(REGEX REPLACE "^[^=]*=" "" libdir "${libdir}")
foreach(path IN ITEMS bin/softrim share/man/man1/softrim.1.gz share/doc/softrim/copyright
                      include/softrim.h ${libdir}/libsoftrim.so ${libdir}/libsoftrim.a
                      ${libdir}/pkgconfig/softrim.pc ${libdir}/cmake/softrim/softrim-config.cmake)
  if(NOT EXISTS ${staging}${prefix}/${path})
    message(FATAL_ERROR "cmake --install after --target softrim laid out no ${prefix}/${path}:\n${install_out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${BINARY})
message(STATUS "softrim built, ran and installed with CMake and a compiler alone")
