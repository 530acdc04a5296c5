# Cross build for Windows with Debian's MinGW-w64 (posix threads, so std::thread and std::mutex
# work). LL_WIN32_ARCH picks the processor: i686 (the program players run, the default) or x86_64.
#
# The libraries that Debian does not ship for MinGW (libcurl, libzip, GoogleTest) come from the
# cache that scripts/win32-deps fills; LL_WIN32_DEPS names its folder for this processor.
if(NOT LL_WIN32_ARCH)
  set(LL_WIN32_ARCH "$ENV{LL_WIN32_ARCH}")
endif()
if(NOT LL_WIN32_ARCH)
  set(LL_WIN32_ARCH i686)
endif()
if(NOT LL_WIN32_ARCH MATCHES "^(i686|x86_64)$")
  message(FATAL_ERROR "LL_WIN32_ARCH must be i686 or x86_64, not '${LL_WIN32_ARCH}'")
endif()
if(NOT LL_WIN32_DEPS)
  set(LL_WIN32_DEPS "$ENV{LL_WIN32_DEPS}")
endif()
if(NOT LL_WIN32_DEPS)
  if(DEFINED ENV{XDG_CACHE_HOME})
    set(LL_WIN32_DEPS "$ENV{XDG_CACHE_HOME}/loginloader-win32/${LL_WIN32_ARCH}")
  else()
    set(LL_WIN32_DEPS "$ENV{HOME}/.cache/loginloader-win32/${LL_WIN32_ARCH}")
  endif()
endif()
# Try-compile projects see these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LL_WIN32_ARCH LL_WIN32_DEPS)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${LL_WIN32_ARCH})
set(LL_WIN32_TRIPLE ${LL_WIN32_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${LL_WIN32_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LL_WIN32_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LL_WIN32_TRIPLE}-windres)

include(${CMAKE_CURRENT_LIST_DIR}/win32-deps.cmake)

# Every cached library is a prefix of its own below LL_WIN32_DEPS.
file(GLOB LL_WIN32_DEP_PREFIXES LIST_DIRECTORIES true "${LL_WIN32_DEPS}/*")
set(CMAKE_FIND_ROOT_PATH /usr/${LL_WIN32_TRIPLE} ${LL_WIN32_DEP_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The header-only libraries (RapidJSON, Asio) are used from Debian's packages as they are, through
# a folder that holds only them: the host's /usr/include must never reach the compiler.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${LL_WIN32_DEPS}/header-only/include")

# The C and C++ run-time libraries and the thread library are linked in, so the program needs no
# MinGW DLL beside it; only the system's DLLs are imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
