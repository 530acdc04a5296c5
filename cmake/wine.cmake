# The Windows tests run under Wine: ctest starts every test program through <build>/wine-run (the
# cross-compiling emulator), in a Wine prefix of the build's own that the first program of a test
# run makes. LL_WINE_RUNS says whether this machine's Wine runs programs of this processor (32-bit
# Wine needs the kernel's 32-bit support); without it the tests are built but not registered.
if(LL_WIN32_ARCH STREQUAL "x86_64")
  # Debian puts the 64-bit loader beside the others, not on PATH.
  find_program(LL_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(LL_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
else()
  find_program(LL_WINE NAMES wine)
  find_program(LL_WINESERVER NAMES wineserver wineserver32 PATHS /usr/lib/wine)
endif()

set(LL_WINE_RUNS OFF)
if(LL_WINE AND LL_WINESERVER)
  execute_process(COMMAND ${LL_WINE} --version RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(NOT failed)
    set(LL_WINE_RUNS ON)
  endif()
endif()

if(LL_WINE_RUNS)
  set(LL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  # Every test needs the prefix; at the end of a run nothing of Wine is left running.
  add_test(NAME wine_prefix COMMAND ${CMAKE_BINARY_DIR}/wine-run cmd /c exit 0)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  add_test(NAME wine_stop COMMAND ${CMAKE_BINARY_DIR}/wine-run --stop)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)
else()
  message(STATUS "Wine cannot run ${LL_WIN32_ARCH} programs here: the Windows tests are built, not run")
endif()

# Paths fixed at build time, as a Windows program under Wine reads them (Wine's drive Z: is /).
set(LL_HOST_ROOT "Z:")
