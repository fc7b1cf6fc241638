# Decides whether the program reads and writes PNG: libspng, found with
# pkg-config (Debian/Ubuntu: libspng-dev). SOFTRIM_PNG is AUTO (when
# found), ON (configuring fails without it) or OFF. Without it the program
# reads and writes PBM, PGM and PPM only, and says so to a PNG input.
set(SOFTRIM_PNG AUTO CACHE STRING "Read and write PNG through libspng: AUTO, ON or OFF")
set_property(CACHE SOFTRIM_PNG PROPERTY STRINGS AUTO ON OFF)

set(SOFTRIM_WITH_PNG OFF)
if(NOT SOFTRIM_PNG STREQUAL "OFF")
  set(softrim_png_missing "")
  if(WIN32)
    # mingw-w64 has no libspng, and pkg-config would name the build
    # machine's.
    set(softrim_png_missing "the Windows build has no libspng (it reads and writes PNM only)")
  else()
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(SPNG QUIET IMPORTED_TARGET spng)
    endif()
    if(NOT SPNG_FOUND)
      set(softrim_png_missing "libspng was not found (Debian/Ubuntu: apt-get install libspng-dev pkg-config)")
    endif()
  endif()
  if(softrim_png_missing STREQUAL "")
    set(SOFTRIM_WITH_PNG ON)
  elseif(SOFTRIM_PNG STREQUAL "ON")
    message(FATAL_ERROR "PNG was asked for (ON) but ${softrim_png_missing}")
  else()
    message(STATUS "softrim: PNG left out: ${softrim_png_missing}")
  endif()
endif()
