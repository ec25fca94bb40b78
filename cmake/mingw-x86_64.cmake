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
set(REVIV_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
