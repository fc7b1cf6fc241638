# The Python package `softrim` (python/softrim): a pybind11 extension,
# softrim._softrim, linked with the static position-independent core, and
# the package's Python files beside it.
#
# The interpreter is Debian's own python3 (/usr/bin/python3), the one that
# python3-numpy and python3-pil serve, unless -DPython3_EXECUTABLE names
# another: the python3 first on PATH may be one without numpy. Without
# pybind11, the interpreter's headers or numpy in that interpreter the
# package is left out in one line; SOFTRIM_PYTHON=ON makes that an error.
#
# In the build folder the package is laid out in python/softrim, so that
#   PYTHONPATH=BUILD/python /usr/bin/python3 -c 'import softrim'
# works. It installs to lib/python3/dist-packages under the prefix /usr (as
# Debian's python3 packages do) and to the interpreter's own directory
# (lib/python3.X/dist-packages for Debian's) under any other prefix;
# SOFTRIM_PYTHON_INSTALL_DIR, relative to the prefix, overrides both.

set(SOFTRIM_PYTHON AUTO CACHE STRING "Build the Python package: AUTO, ON or OFF")
set_property(CACHE SOFTRIM_PYTHON PROPERTY STRINGS AUTO ON OFF)
set(SOFTRIM_PYTHON_INSTALL_DIR "" CACHE STRING
    "Where the Python package goes, relative to the prefix (empty: chosen by the prefix)")

set(SOFTRIM_WITH_PYTHON OFF)
if(NOT SOFTRIM_PYTHON STREQUAL "OFF" AND NOT WIN32)
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter")
  endif()
  find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
  set(softrim_python_lacks "")
  # The interpreter is not built with a sanitizer: under clang's
  # AddressSanitizer the extension links the sanitizer's shared runtime,
  # which the tests load first (LD_PRELOAD, softrim_python_preload); other
  # sanitizers and the fuzzing build leave the package out.
  set(softrim_python_preload "")
  if(SOFTRIM_SANITIZE MATCHES "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT SOFTRIM_FUZZ)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
                    OUTPUT_VARIABLE softrim_python_preload OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${softrim_python_preload}" OR NOT EXISTS "${softrim_python_preload}")
      set(softrim_python_lacks "clang's shared AddressSanitizer runtime was not found")
    endif()
  elseif(SOFTRIM_SANITIZE OR SOFTRIM_FUZZ)
    set(softrim_python_lacks "a sanitizer build other than clang's AddressSanitizer, or a fuzzing build")
  endif()
  if(softrim_python_lacks)
  elseif(NOT Python3_Interpreter_FOUND)
    set(softrim_python_lacks "no Python 3 interpreter was found (Debian/Ubuntu: apt-get install python3)")
  elseif(NOT Python3_Development.Module_FOUND)
    set(softrim_python_lacks "${Python3_EXECUTABLE} has no headers (Debian/Ubuntu: apt-get install python3-dev)")
  else()
    find_package(pybind11 CONFIG QUIET)
    if(NOT pybind11_FOUND)
      set(softrim_python_lacks "pybind11 was not found (Debian/Ubuntu: apt-get install pybind11-dev python3-pybind11)")
    else()
      execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy"
                      RESULT_VARIABLE softrim_numpy_missing OUTPUT_QUIET ERROR_QUIET)
      if(softrim_numpy_missing)
        set(softrim_python_lacks "${Python3_EXECUTABLE} has no numpy (Debian/Ubuntu: apt-get install python3-numpy, or -DPython3_EXECUTABLE=/usr/bin/python3)")
      endif()
    endif()
  endif()
  if(softrim_python_lacks)
    if(SOFTRIM_PYTHON STREQUAL "ON")
      message(FATAL_ERROR "the Python package was asked for (ON) but ${softrim_python_lacks}")
    endif()
    message(STATUS "softrim: the Python package left out: ${softrim_python_lacks}")
  else()
    set(SOFTRIM_WITH_PYTHON ON)
  endif()
endif()

if(SOFTRIM_WITH_PYTHON)
  # The extension is a shared object that links the core, which
  # cmake/library.cmake builds position-independent.
  set(softrim_py_dir ${CMAKE_BINARY_DIR}/python/softrim)
  set(softrim_py_files __init__.py __main__.py __init__.pyi py.typed)

  # The extension is built straight into the build tree's package.
  pybind11_add_module(softrim_python MODULE NO_EXTRAS python/softrim/_softrim.cpp)
  set_target_properties(softrim_python PROPERTIES
    OUTPUT_NAME _softrim
    LIBRARY_OUTPUT_DIRECTORY ${softrim_py_dir})
  target_link_libraries(softrim_python PRIVATE softrim_core)
  target_include_directories(softrim_python PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(softrim_python PRIVATE ${softrim_conversion_warnings})
  if(softrim_python_preload)
    target_link_options(softrim_python PRIVATE -shared-libasan)
  endif()

  # The Python files, copied beside it whenever they change.
  set(softrim_py_copies)
  foreach(name IN LISTS softrim_py_files)
    add_custom_command(OUTPUT ${softrim_py_dir}/${name}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/python/softrim/${name} ${softrim_py_dir}/${name}
      DEPENDS ${PROJECT_SOURCE_DIR}/python/softrim/${name} VERBATIM)
    list(APPEND softrim_py_copies ${softrim_py_dir}/${name})
  endforeach()
  add_custom_target(softrim_python_files ALL DEPENDS ${softrim_py_copies})
  add_dependencies(softrim_python softrim_python_files)

  # The interpreter's own directory for a prefix other than /usr, relative
  # to that prefix: lib/python3.11/dist-packages for Debian's python3, whose
  # default scheme writes it as local/lib/... for the prefix /usr.
  execute_process(
    COMMAND ${Python3_EXECUTABLE} -c
      "import sysconfig; p = sysconfig.get_path('platlib', vars={'base': '/', 'platbase': '/'}).lstrip('/'); print(p[6:] if p.startswith('local/') else p)"
    OUTPUT_VARIABLE softrim_python_own_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT softrim_python_own_dir)
    set(softrim_python_own_dir lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages)
  endif()
  set(softrim_install_py)
  foreach(name IN LISTS softrim_py_files)
    list(APPEND softrim_install_py "${PROJECT_SOURCE_DIR}/python/softrim/${name}")
  endforeach()
  # The directory is chosen when the install runs, from the prefix it runs
  # with (cmake --install --prefix, cpack's /usr), not the configured one.
  # A build of the program alone (--target softrim) installs without it.
  install(CODE "
    set(softrim_dir \"${SOFTRIM_PYTHON_INSTALL_DIR}\")
    if(NOT softrim_dir)
      if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(softrim_dir lib/python3/dist-packages)
      else()
        set(softrim_dir \"${softrim_python_own_dir}\")
      endif()
    endif()
    if(EXISTS \"$<TARGET_FILE:softrim_python>\")
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${softrim_dir}/softrim\" TYPE FILE
           FILES ${softrim_install_py})
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${softrim_dir}/softrim\" TYPE MODULE
           FILES \"$<TARGET_FILE:softrim_python>\")
      # Stripped as install(TARGETS) strips (cmake --install --strip, cpack).
      if(CMAKE_INSTALL_DO_STRIP AND EXISTS \"${CMAKE_STRIP}\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${softrim_dir}/softrim/$<TARGET_FILE_NAME:softrim_python>\")
      endif()
    else()
      message(STATUS \"softrim: the Python package is not built (target softrim_python): not installed\")
    endif()
    " COMPONENT python)
endif()

