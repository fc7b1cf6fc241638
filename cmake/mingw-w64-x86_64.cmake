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

# Windows has no ifunc, so GCC's function clones cannot be built there; the
# vector loops stay at SSE2, which every x86-64 processor has.
set(CMAKE_CXX_FLAGS_INIT "-DSOFTRIM_NO_AVX2")

# The test suite and the benchmarks drive the program through POSIX calls
# (posix_spawn, fmemopen, setrlimit) that Windows lacks, so a Windows build
# makes the program alone unless asked otherwise; tests/windows.sh runs
# softrim.exe under wine against the Linux build instead.
set(SOFTRIM_TESTS OFF CACHE STRING "Build the test suite: AUTO, ON or OFF")
set(SOFTRIM_BENCH OFF CACHE STRING "Build the benchmarks: AUTO, ON or OFF")
