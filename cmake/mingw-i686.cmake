# Cross build for 32-bit Windows with MinGW-w64, tests run under Wine.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake [-DREVIV_WIN_DEPS=DIR] [-DREVIV_WINEPREFIX=DIR]
#
# REVIV_WIN_DEPS is the prefix tools/windows-deps.sh installs into (default
# BUILD/deps/prefix); REVIV_WINEPREFIX the Wine prefix the programs run in
# (default BUILD/wineprefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(REVIV_MINGW_HOST i686-w64-mingw32)
set(REVIV_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
