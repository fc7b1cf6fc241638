# Decides which optional parts are built: the tests need GoogleTest, the
# benchmarks Google Benchmark. Each part left out says so in one line with
# the Debian package that brings what it lacks.
#
# GoogleTest comes from an installed package (libgtest-dev) or, failing
# that, from the source tree that Debian's googletest package puts under
# /usr/src/googletest, built here with the rest.

set(SOFTRIM_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree, used when no installed GoogleTest is found")

function(softrim_part_left_out part setting reason)
  if(setting STREQUAL "ON")
    message(FATAL_ERROR "${part} were asked for (ON) but ${reason}")
  endif()
  message(STATUS "softrim: ${part} left out: ${reason}")
endfunction()

set(SOFTRIM_WITH_TESTS OFF)
if(NOT SOFTRIM_TESTS STREQUAL "OFF")
  find_package(GTest QUIET)
  if(GTest_FOUND)
    set(SOFTRIM_WITH_TESTS ON)
  elseif(NOT CMAKE_DISABLE_FIND_PACKAGE_GTest AND EXISTS ${SOFTRIM_GOOGLETEST_SOURCE}/CMakeLists.txt)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${SOFTRIM_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    target_compile_options(gtest PRIVATE -w)
    target_compile_options(gtest_main PRIVATE -w)
    # Recent source trees name their targets GTest::* themselves.
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
    message(STATUS "softrim: GoogleTest built from ${SOFTRIM_GOOGLETEST_SOURCE}")
    set(SOFTRIM_WITH_TESTS ON)
  else()
    softrim_part_left_out("tests" "${SOFTRIM_TESTS}"
      "GoogleTest was not found (Debian/Ubuntu: apt-get install libgtest-dev, or googletest for its source)")
  endif()
endif()

set(SOFTRIM_WITH_BENCH OFF)
if(NOT SOFTRIM_BENCH STREQUAL "OFF")
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    set(SOFTRIM_WITH_BENCH ON)
  else()
    softrim_part_left_out("benchmarks" "${SOFTRIM_BENCH}"
      "Google Benchmark was not found (Debian/Ubuntu: apt-get install libbenchmark-dev)")
  endif()
endif()
