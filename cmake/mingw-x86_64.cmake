# Cross build for 64-bit Windows with MinGW-w64, tests run under 64-bit Wine.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake [-DREVIV_WIN_DEPS=DIR] [-DREVIV_WINEPREFIX=DIR]
#
# The same settings as cmake/mingw-i686.cmake, for x86-64: REVIV_WIN_DEPS is the
# prefix tools/windows-deps.sh installs into (default BUILD/deps/prefix),
# REVIV_WINEPREFIX a 64-bit Wine prefix (default BUILD/wineprefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(REVIV_MINGW_HOST x86_64-w64-mingw32)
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

# Programs built here (tests, try_run probes) run under Wine's 64-bit loader in a 64-bit prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;win64;${REVIV_WINEPREFIX}")

# Probes run in projects of their own: hand them the prefixes and the libraries
# a static libcrypto needs.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  REVIV_WIN_DEPS REVIV_WINEPREFIX CMAKE_C_STANDARD_LIBRARIES CMAKE_CXX_STANDARD_LIBRARIES)
