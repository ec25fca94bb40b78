# Sourced by windows-deps.sh: SoftHSM2 as a Windows DLL and softhsm2-util.exe.
#
# softhsm2_win_build SRC BUILD PREFIX TOOLCHAIN WINEPREFIX
# Its CMake knows nothing of Windows: the syslog and setenv stand-ins of its
# win32 folder go into the common objects and that folder onto the include path.
softhsm2_win_build() {
  local src=$1 build=$2 prefix=$3 toolchain=$4 winepfx=$5
  local common=$src/src/lib/common/CMakeLists.txt
  grep -q 'win32/syslog.cpp' "$common" ||
    printf '\ntarget_sources(${PROJECT_NAME} PRIVATE ../win32/syslog.cpp ../win32/setenv.cpp)\n' >>"$common"
  local winlibs="-lws2_32 -lcrypt32 -luser32 -ladvapi32"
  rm -rf "$build"
  cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DREVIV_WIN_DEPS="$prefix" -DREVIV_WINEPREFIX="$winepfx" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DWITH_CRYPTO_BACKEND=openssl -DENABLE_GOST=OFF -DENABLE_ECC=OFF -DENABLE_EDDSA=OFF \
    -DENABLE_P11_KIT=OFF -DDISABLE_NON_PAGED_MEMORY=ON -DENABLE_STATIC=OFF -DBUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-I$src/src/lib/win32" -DCMAKE_C_FLAGS="-I$src/src/lib/win32" \
    -DCMAKE_C_STANDARD_LIBRARIES="$winlibs" -DCMAKE_CXX_STANDARD_LIBRARIES="$winlibs"
  grep -q 'HAVE_AES_KEY_WRAP 1' "$build/config.h" || { echo "AES key wrap probe failed"; return 1; }
  cmake --build "$build" -j "$JOBS" --target softhsm2 softhsm2-util
  mkdir -p "$prefix/bin"
  cp "$build/src/lib/libsofthsm2.dll" "$prefix/bin/softhsm2.dll"
  cp "$build/src/bin/util/softhsm2-util.exe" "$prefix/bin/"
}
