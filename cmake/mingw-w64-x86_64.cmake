# Cross build for 64-bit Windows with Debian's mingw-w64 compiler
# (package g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The result, softrim.exe, is linked statically and needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SOFTRIM_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SOFTRIM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SOFTRIM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SOFTRIM_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SOFTRIM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthread go into the executable itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The vector loops are chosen at start-up through function pointers, as on
# Linux, so the AVX2 versions are built and run here too.

# GoogleTest cannot be found for the target: it is built from Debian's
# source tree (/usr/src/googletest). The in-process unit tests build with
# it; the suite's other tests run the program as a child process or run
# Python and are left out (tests/windows.sh runs softrim.exe under wine
# against the Linux build instead). No benchmarks.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DSOFTRIM_TESTS=ON
set(SOFTRIM_BENCH OFF CACHE STRING "Build the benchmarks: AUTO, ON or OFF")
