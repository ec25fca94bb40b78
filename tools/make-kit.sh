#!/usr/bin/env bash
# make-kit.sh ARCH DEPS_PREFIX WINEPREFIX OUT
#
# Builds the Release DLLs for ARCH (i686 or x86_64) with cmake/mingw-ARCH.cmake
# against the cross-built dependencies in DEPS_PREFIX, in OUT/build-ARCH, and
# packs the Windows kit OUT/reviv-VERSION-win32.zip (win64 for x86_64):
#   bin/      REVIV.dll, RUDOZ.dll and the tool reviv.exe, stripped (and signed,
#             see below); their debug information in REVIV.dll.debug,
#             RUDOZ.dll.debug, reviv.exe.debug, named by .gnu_debuglink
#   include/  reviv.h, rudoz.h
#   lib/      the .def files the DLLs were linked with (plain names only on
#             x86-64), MinGW import libraries (libREVIV.dll.a) and short-import
#             libraries for Visual C++ (REVIV.lib) from llvm-dlltool;
#             cmake/reviv/, the CMake package (find_package(reviv CONFIG))
#   examples/ reviv_example.c and its CMakeLists.txt (tools/kit-examples-CMakeLists.txt),
#             a project of its own on the kit's CMake package
#   relink/   REVIV.dll's own objects, to relink it with another libtasn1 (NOTICE.txt)
#   licenses/ the licences of what is linked into the DLLs
#   README.txt (tools/kit-README.txt for ARCH), API.txt (docs/API.md), NOTICE.txt
#   (tools/kit-NOTICE.txt), LICENSE.txt, SHA256SUMS (every other file)
# The version is the project's, as CMake read it. JOBS is the parallelism.
#
# The same commit gives the same zip, wherever and whenever it is built: file
# times are SOURCE_DATE_EPOCH (default: the commit's time), the build paths are
# mapped away in the debug information, the linker writes no time stamp, and
# the zip lists its files sorted, without extra fields.
#
# REVIV_SIGN_CERT and REVIV_SIGN_KEY (a PEM certificate and its key) sign both
# DLLs and reviv.exe with Authenticode (SHA-256) before the checksums are made, through a
# time stamp server when REVIV_SIGN_TIMESTAMP names one (and then the kit
# differs each time). Without them nothing is signed.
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

if [ -n "${REVIV_SIGN_CERT:-}${REVIV_SIGN_KEY:-}" ]; then
  [ -s "${REVIV_SIGN_CERT:-}" ] && [ -s "${REVIV_SIGN_KEY:-}" ] ||
    { echo "make-kit: REVIV_SIGN_CERT and REVIV_SIGN_KEY must both name a PEM file" >&2; exit 2; }
  command -v osslsigncode >/dev/null || { echo "make-kit: signing needs osslsigncode" >&2; exit 2; }
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null) ||
    { echo "make-kit: no git history: set SOURCE_DATE_EPOCH" >&2; exit 2; }
fi
export SOURCE_DATE_EPOCH
VERSION=$(sed -n 's/^project(reviv VERSION \([0-9.]*\)[ )].*/\1/p' "$ROOT/CMakeLists.txt")
[ -n "$VERSION" ] || { echo "make-kit: no project version in $ROOT/CMakeLists.txt" >&2; exit 1; }

BUILD=$OUT/build-$ARCH
# Release code with debug information, which goes into the .debug files; the
# paths of this machine in it replaced (the last map that matches wins).
MAPS="-ffile-prefix-map=$ROOT=reviv-$VERSION -ffile-prefix-map=$DEPS=deps -ffile-prefix-map=$BUILD=reviv-$VERSION/build"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$ARCH.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="-g $MAPS" -DCMAKE_CXX_FLAGS="-g $MAPS" -DREVIV_TESTS=OFF \
  -DREVIV_WIN_DEPS="$DEPS" -DREVIV_WINEPREFIX="$WINEPFX" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target reviv rudoz reviv_cli >"$BUILD/build.log" 2>&1 ||
  { tail -n 60 "$BUILD/build.log"; echo "make-kit: the build failed (log in $BUILD/build.log)" >&2; exit 1; }
[ "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")" = "$VERSION" ] ||
  { echo "make-kit: CMake read another version than $VERSION" >&2; exit 1; }

NAME=reviv-$VERSION-$SUFFIX
KIT=$OUT/$NAME
rm -rf "$KIT" "$OUT/$NAME.zip"
mkdir -p "$KIT/bin" "$KIT/include" "$KIT/lib/cmake/reviv" "$KIT/examples" "$KIT/relink" "$KIT/licenses"

# bin/FILE stripped, its debug information beside it, signed when a key is given.
ship() {
  local file=$1
  cp "$BUILD/bin/$file" "$KIT/bin/"
  (
    cd "$KIT/bin"
    "$HOST-objcopy" --only-keep-debug "$file" "$file.debug"
    "$HOST-strip" --strip-all "$file"
    "$HOST-objcopy" --add-gnu-debuglink="$file.debug" "$file"
    if [ -n "${REVIV_SIGN_CERT:-}" ]; then
      # Without a time stamp server the signing time is the commit's, so
      # that one key signs one commit the same way every time.
      ts=(-time "$SOURCE_DATE_EPOCH")
      [ -n "${REVIV_SIGN_TIMESTAMP:-}" ] && ts=(-ts "$REVIV_SIGN_TIMESTAMP")
      osslsigncode sign -certs "$REVIV_SIGN_CERT" -key "$REVIV_SIGN_KEY" -h sha256 -n "REVIV $VERSION" \
        "${ts[@]}" -in "$file" -out "$file.signed" >/dev/null
      mv "$file.signed" "$file"
    fi
  )
}
ship reviv.exe

for dll in REVIV RUDOZ; do
  ship "$dll.dll"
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

# LGPL's relinking: REVIV.dll's own objects (libtasn1 is not among them) and
# the link command CMake ran, with the kit's paths and the user's libtasn1.a.
"$HOST-objcopy" --strip-debug "$BUILD/CMakeFiles/reviv.dir/objects.a" "$KIT/relink/REVIV-objects.a"
libs=$(tr -s ' \n' '\n\n' <"$BUILD/CMakeFiles/reviv.dir/linkLibs.rsp" | tr -d '"' | awk -v deps="$DEPS/lib/" '
  $0 == "" { next }
  $0 == "libRUDOZ.dll.a" { print "lib/libRUDOZ.dll.a"; next }
  $0 == deps "libtasn1.a" { print "libtasn1.a"; next }
  index($0, deps) == 1 { next }   # nothing else of the prefix ends up in the DLL
  { print }' | paste -sd' ')
RELINK=$(grep -- ' -shared ' "$BUILD/CMakeFiles/reviv.dir/link.txt" | tr ' ' '\n' | awk '
  NR == 1 { n = split($0, p, "/"); print p[n]; next }
  $0 == "-g" || $0 ~ /^-ffile-prefix-map=/ || $0 ~ /^-Wl,--out-implib,/ { next }
  $0 ~ /\.def$/ { print "lib/REVIV.def"; next }
  $0 == "bin/REVIV.dll" { print "REVIV.dll"; next }
  $0 == "CMakeFiles/reviv.dir/objects.a" { print "relink/REVIV-objects.a"; next }
  $0 ~ /^@/ { print "@LIBS@"; next }
  { print }' | paste -sd' ')
RELINK=${RELINK/@LIBS@/$libs}
case "$RELINK" in
  *" -o REVIV.dll "*relink/REVIV-objects.a*libtasn1.a*) ;;
  *) echo "make-kit: cannot make the relink command from $BUILD/CMakeFiles/reviv.dir/link.txt: $RELINK" >&2; exit 1 ;;
esac
echo "$RELINK" >"$BUILD/relink-command"

# The notices of what the DLLs hold besides REVIV's own code.
# Debian's MinGW GCC calls itself "12-posix": the version of its package says more.
gcc_version() {
  local v
  v=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-base 2>/dev/null) || { "$HOST-gcc-posix" -dumpfullversion; return; }
  echo "${v%%-*} (Debian's gcc-mingw-w64 $v)"
}
TASN1=$DEPS/share/licenses/libtasn1
[ -s "$TASN1/VERSION" ] || { echo "make-kit: no $TASN1/VERSION (tools/windows-deps.sh records it)" >&2; exit 1; }
cp "$TASN1/COPYING.LESSER" "$KIT/licenses/libtasn1-COPYING.LESSER.txt"
cp "$TASN1/COPYING" "$KIT/licenses/libtasn1-COPYING.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$KIT/licenses/mingw-w64.txt"
# reviv.exe holds OpenSSL's libcrypto (Apache License 2.0).
openssl_licence=$DEPS/../src/openssl/LICENSE.txt
[ -s "$openssl_licence" ] || openssl_licence=/usr/share/common-licenses/Apache-2.0
cp "$openssl_licence" "$KIT/licenses/openssl-LICENSE.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$KIT/licenses/gcc-runtime.txt"
sed -e "s/@VERSION@/$VERSION/g" -e "s/@SUFFIX@/$SUFFIX/g" -e "s/@HOST@/$HOST/g" \
  -e "s/@TASN1_UPSTREAM@/$(sed -n 's/^upstream //p' "$TASN1/VERSION")/g" \
  -e "s/@TASN1_DEBIAN@/$(sed -n 's/^debian //p' "$TASN1/VERSION")/g" \
  -e "s/@TASN1_PATCHES@/$(sed -n 's/^patches //p' "$TASN1/VERSION")/g" \
  -e "s/@MINGW_VERSION@/$(dpkg-query -W -f='${Version}' mingw-w64-common)/g" \
  -e "s/@GCC_VERSION@/$(gcc_version)/g" \
  -e "s|@RELINK@|$RELINK|" "$ROOT/tools/kit-NOTICE.txt" >"$KIT/NOTICE.txt"

cp "$ROOT/include/reviv.h" "$ROOT/include/rudoz.h" "$KIT/include/"
# The tree's examples/CMakeLists.txt builds more examples than the kit holds:
# the kit's names only reviv_example.c.
cp "$ROOT/examples/reviv_example.c" "$KIT/examples/"
cp "$ROOT/tools/kit-examples-CMakeLists.txt" "$KIT/examples/CMakeLists.txt"
cp "$ROOT/tools/kit-revivConfig.cmake" "$KIT/lib/cmake/reviv/revivConfig.cmake"
bits=32
[ "$SUFFIX" = win64 ] && bits=64
sed -e "s/@VERSION@/$VERSION/g" -e "s/@POINTER_SIZE@/$((bits / 8))/g" -e "s/@BITS@/$bits/g" \
  "$ROOT/tools/kit-revivConfigVersion.cmake.in" >"$KIT/lib/cmake/reviv/revivConfigVersion.cmake"
cp "$ROOT/LICENSE" "$KIT/LICENSE.txt"
cp "$ROOT/docs/API.md" "$KIT/API.txt"
# Lines marked [win32] or [win64] belong to that kit's README alone.
OTHER=win64
[ "$SUFFIX" = win64 ] && OTHER=win32
sed -e "/^\[$OTHER\]/d" -e "s/^\[$SUFFIX\] \{0,1\}//" -e "s/@VERSION@/$VERSION/g" -e "s/@SUFFIX@/$SUFFIX/g" \
  -e "s/@HOST@/$HOST/g" "$ROOT/tools/kit-README.txt" >"$KIT/README.txt"
# Text files as Windows editors expect them.
for f in "$KIT"/*.txt "$KIT"/licenses/*.txt; do sed -i 's/$/\r/' "$f"; done

(cd "$KIT" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
# One mode and one time for every file, whatever the umask and the clock.
find "$KIT" -type d -exec chmod 0755 {} +
find "$KIT" -type f -exec chmod 0644 {} +
find "$KIT" -exec env TZ=UTC touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$OUT" && find "$NAME" -type f | LC_ALL=C sort | TZ=UTC zip -q -X -D "$NAME.zip" -@)
echo "$OUT/$NAME.zip"
