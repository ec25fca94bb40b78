#!/usr/bin/env bash
# make-kit.sh ARCH DEPS_PREFIX WINEPREFIX OUT
#
# Builds the Release DLLs for ARCH (i686 or x86_64) with cmake/mingw-ARCH.cmake
# against the cross-built dependencies in DEPS_PREFIX, in OUT/build-ARCH, and
# packs the Windows kit OUT/reviv-VERSION-win32.zip (win64 for x86_64):
#   bin/      REVIV.dll, RUDOZ.dll stripped; their debug information in
#             REVIV.dll.debug, RUDOZ.dll.debug, named by .gnu_debuglink
#   include/  reviv.h, rudoz.h
#   lib/      the .def files the DLLs were linked with (plain names only on
#             x86-64), MinGW import libraries (libREVIV.dll.a) and short-import
#             libraries for Visual C++ (REVIV.lib) from llvm-dlltool
#   README.txt (tools/kit-README.txt for ARCH), LICENSE.txt, SHA256SUMS (every other file)
# The version is the project's, as CMake read it. JOBS is the parallelism.
set -euo pipefail
ARCH=$1
DEPS=$(realpath -m "$2")
WINEPFX=$(realpath -m "$3")
OUT=$(realpath -m "$4")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

case "$ARCH" in
  # DEF: the .def the DLL was linked with, as the build folder holds it (on
  # x86-64 the one made of the plain names).
  i686) HOST=i686-w64-mingw32 MACHINE=i386 SUFFIX=win32 DECORATED=1 DEF=.def ;;
  x86_64) HOST=x86_64-w64-mingw32 MACHINE=i386:x86-64 SUFFIX=win64 DECORATED=0 DEF=-x64.def ;;
  *)
    echo "usage: $0 i686|x86_64 DEPS_PREFIX WINEPREFIX OUT" >&2
    exit 2
    ;;
esac
DLLTOOL=$(command -v llvm-dlltool-14 || command -v llvm-dlltool)

BUILD=$OUT/build-$ARCH
# Release code with debug information, which goes into the .debug files.
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$ARCH.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g -DREVIV_TESTS=OFF \
  -DREVIV_WIN_DEPS="$DEPS" -DREVIV_WINEPREFIX="$WINEPFX" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target reviv rudoz >"$BUILD/build.log" 2>&1 ||
  { tail -n 60 "$BUILD/build.log"; echo "make-kit: the build failed (log in $BUILD/build.log)" >&2; exit 1; }
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[ -n "$VERSION" ] || { echo "make-kit: no project version in $BUILD/CMakeCache.txt" >&2; exit 1; }

NAME=reviv-$VERSION-$SUFFIX
KIT=$OUT/$NAME
rm -rf "$KIT" "$OUT/$NAME.zip"
mkdir -p "$KIT/bin" "$KIT/include" "$KIT/lib"

for dll in REVIV RUDOZ; do
  cp "$BUILD/bin/$dll.dll" "$KIT/bin/"
  (
    cd "$KIT/bin"
    "$HOST-objcopy" --only-keep-debug "$dll.dll" "$dll.dll.debug"
    "$HOST-strip" --strip-all "$dll.dll"
    "$HOST-objcopy" --add-gnu-debuglink="$dll.dll.debug" "$dll.dll"
  )
  cp "$BUILD/$dll$DEF" "$KIT/lib/$dll.def"
  cp "$BUILD/lib$dll.dll.a" "$KIT/lib/"

  # Visual C++ callers reference the decorated names (_f@8, __imp__f@8) on
  # 32 bits: -k makes each of them import the plain export f (name type
  # "undecorate"). On 64 bits there is no decoration.
  import_def=$BUILD/$dll-msvc.def
  {
    echo "LIBRARY $dll.dll"
    echo "EXPORTS"
    # The entries of the DLL's .def: on 32 bits the decorated ones (_f@8)
    # without their underscore, which -k binds to the plain export; on 64
    # bits every entry, each a plain name.
    awk -v decorated="$DECORATED" '
      /^[ \t]*EXPORTS/ { exports = 1; next }
      !exports || NF == 0 || $1 ~ /^;/ { next }
      decorated == 1 && $1 ~ /^_.*@[0-9]+$/ { print "    " substr($1, 2); next }
      decorated == 0 { print "    " $1 }' "$BUILD/$dll$DEF"
  } >"$import_def"
  kill_at=()
  [ "$DECORATED" = 1 ] && kill_at=(-k)
  "$DLLTOOL" -m "$MACHINE" "${kill_at[@]}" -d "$import_def" -D "$dll.dll" -l "$KIT/lib/$dll.lib"
done

cp "$ROOT/include/reviv.h" "$ROOT/include/rudoz.h" "$KIT/include/"
cp "$ROOT/LICENSE" "$KIT/LICENSE.txt"
# Lines marked [win32] or [win64] belong to that kit's README alone.
OTHER=win64
[ "$SUFFIX" = win64 ] && OTHER=win32
sed -e "/^\[$OTHER\]/d" -e "s/^\[$SUFFIX\] \{0,1\}//" -e "s/@VERSION@/$VERSION/g" -e "s/@SUFFIX@/$SUFFIX/g" \
  "$ROOT/tools/kit-README.txt" >"$KIT/README.txt"
# Text files as Windows editors expect them.
for f in "$KIT/README.txt" "$KIT/LICENSE.txt"; do sed -i 's/$/\r/' "$f"; done

(cd "$KIT" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
(cd "$OUT" && zip -q -X -r "$NAME.zip" "$NAME")
echo "$OUT/$NAME.zip"
