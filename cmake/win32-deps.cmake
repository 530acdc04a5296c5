# Included by the toolchain file: a configure builds what the library cache lacks (and notices a
# new Debian version), once per CMake run. Not from inside the script's own builds, and not again
# for CMake's test projects, which read the toolchain file too (they run in this process and see
# its environment).
if(NOT DEFINED ENV{LL_WIN32_DEPS_BUILDING} AND NOT DEFINED ENV{LL_WIN32_DEPS_CHECKED})
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/win32-deps ${LL_WIN32_ARCH}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "scripts/win32-deps ${LL_WIN32_ARCH} failed")
  endif()
  set(ENV{LL_WIN32_DEPS_CHECKED} 1)
endif()
