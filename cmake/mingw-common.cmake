# What the two MinGW-w64 toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR,
# REVIV_MINGW_HOST and REVIV_WINE_ARCH first, then includes this.
# The posix thread model: the win32 one of GCC 12 has no std::mutex or std::thread.
set(CMAKE_C_COMPILER ${REVIV_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${REVIV_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${REVIV_MINGW_HOST}-windres)
set(CMAKE_AR ${REVIV_MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${REVIV_MINGW_HOST}-ranlib CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${REVIV_MINGW_HOST}-dlltool CACHE FILEPATH "")

if(NOT REVIV_WIN_DEPS)
  set(REVIV_WIN_DEPS "${CMAKE_BINARY_DIR}/deps/prefix")
endif()
if(NOT REVIV_WINEPREFIX)
  set(REVIV_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${REVIV_MINGW_HOST} "${REVIV_WIN_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the cross-built prefix.
set(ENV{PKG_CONFIG_LIBDIR} "${REVIV_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(OPENSSL_ROOT_DIR "${REVIV_WIN_DEPS}")
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Link the runtimes in: the DLLs and programs then import only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here (tests, try_run probes) run under Wine in a prefix of the
# toolchain's width (REVIV_WINE_ARCH win32 or win64).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${REVIV_WINE_ARCH};${REVIV_WINEPREFIX}")

# Probes run in projects of their own: hand them the prefixes and the libraries
# a static libcrypto needs.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  REVIV_WIN_DEPS REVIV_WINEPREFIX CMAKE_C_STANDARD_LIBRARIES CMAKE_CXX_STANDARD_LIBRARIES)
