#!/usr/bin/env bash
# Cross-builds what the Windows build links against, once, into DEPS/prefix:
# libtasn1's runtime, OpenSSL's libcrypto (with engines: SoftHSM2 wants them),
# GoogleTest, p11-kit's pkcs11.h (header only) and SoftHSM2 as a Windows DLL
# with softhsm2-util.exe. Sources come from Debian's source packages through a
# private apt configuration with a deb-src entry made from the machine's own.
#
#   tools/windows-deps.sh DEPS TOOLCHAIN_FILE WINEPREFIX [STAGE...]
#
# The toolchain file names the architecture (cmake/mingw-i686.cmake or
# cmake/mingw-x86_64.cmake): each one gets a DEPS of its own. Given STAGEs
# (libtasn1 openssl gtest pkcs11h softhsm2), only those are built.
# Nothing is built unless the toolchain's cross compilers run. Each stage leaves
# a stamp in DEPS/stamps naming the compiler and the recipe it was built with,
# and is skipped only when its stamp names the present ones.
# JOBS (default: the number of processors) is the parallelism of the builds.
set -euo pipefail
DEPS=$(realpath -m "$1")
TOOLCHAIN=$(realpath "$2")
WINEPFX=$(realpath -m "$3")
shift 3
ONLY=("$@")
COMMON=$(dirname "$TOOLCHAIN")/mingw-common.cmake
HOST=$(sed -n 's/^set(REVIV_MINGW_HOST \([^)]*\))$/\1/p' "$TOOLCHAIN")
case "$HOST" in
  i686-w64-mingw32) OPENSSL_TARGET=mingw ;;
  x86_64-w64-mingw32) OPENSSL_TARGET=mingw64 ;;
  *) echo "$TOOLCHAIN: no known REVIV_MINGW_HOST" >&2; exit 2 ;;
esac
PREFIX=$DEPS/prefix
SRC=$DEPS/src
STAMPS=$DEPS/stamps
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

log() { echo "[deps] $*"; }

# The compilers the toolchain file names, as CMake will call them.
toolchain_compiler() {  # toolchain_compiler C|CXX
  sed -n "s/^set(CMAKE_$1_COMPILER \([^ )]*\))\$/\1/p" "$TOOLCHAIN" "$COMMON" | head -n 1 |
    sed "s/\${REVIV_MINGW_HOST}/$HOST/"
}
CC=$(toolchain_compiler C)
CXX=$(toolchain_compiler CXX)
[ -n "$CC" ] && [ -n "$CXX" ] || { echo "$TOOLCHAIN: no CMAKE_C_COMPILER or CMAKE_CXX_COMPILER" >&2; exit 2; }

# Debian's package of a MinGW-w64 compiler: x86_64-w64-mingw32-g++-posix is in
# g++-mingw-w64-x86-64-posix.
compiler_package() {
  local driver=${1#"$HOST"-} arch=${HOST%%-*} variant=
  case "$driver" in
    *-*) variant=-${driver##*-} driver=${driver%%-*} ;;
  esac
  echo "$driver-mingw-w64-${arch//_/-}$variant"
}

# A compiler that is missing (or does not link a program) stops everything
# before a configure script can fall back to the build machine's own.
check_compiler() {  # check_compiler NAME SOURCE_LANGUAGE
  local name=$1 lang=$2 probe
  probe=$(mktemp -d)
  if command -v "$name" >/dev/null 2>&1 &&
     echo 'int main(void) { return 0; }' | "$name" -x "$lang" - -o "$probe/probe.exe" >/dev/null 2>&1; then
    rm -rf "$probe"
    return 0
  fi
  rm -rf "$probe"
  echo "[deps] $name does not run: install the Debian package $(compiler_package "$name")" >&2
  exit 1
}
check_compiler "$CC" c
check_compiler "$CXX" c++

# The stamps hold for the build recipe they were made with: a change to this
# script, SoftHSM2's recipe or the toolchain files builds everything again.
RECIPE=$(cat "$0" "$(dirname "$0")/softhsm2-win.sh" "$TOOLCHAIN" "$COMMON" | sha256sum | cut -c1-16)
# What every stamp holds; any other content (another compiler, an old recipe,
# an empty file) is a stamp not to trust.
STAMP="compiler $(readlink -f "$(command -v "$CXX")") $("$CXX" --version | head -n 1)
compiler $(readlink -f "$(command -v "$CC")") $("$CC" --version | head -n 1)
recipe $RECIPE"

mkdir -p "$PREFIX" "$SRC" "$STAMPS"
rm -f "$STAMPS/recipe"  # the single stamp of earlier versions

# stamped NAME: whether NAME's stamp is there and names this compiler and recipe.
stamped() {
  [ -f "$STAMPS/$1" ] && [ "$(cat "$STAMPS/$1")" = "$STAMP" ]
}

# wanted NAME: whether NAME is one of the stages asked for (all when none were).
wanted() {
  [ ${#ONLY[@]} -eq 0 ] && return 0
  local s
  for s in "${ONLY[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}

# stage NAME FUNCTION: runs FUNCTION unless its stamp holds; prints its time.
stage() {
  local name=$1 fn=$2 t0 t1
  wanted "$name" || [ "$name" = apt ] || return 0
  if stamped "$name"; then
    log "$name: cached"
    return 0
  fi
  if [ -e "$STAMPS/$name" ]; then
    log "$name: stamp of another compiler or recipe: rebuilding"
    rm -f "$STAMPS/$name"
  fi
  t0=$(date +%s)
  log "$name: building (log in $DEPS/$name.log)"
  local rc
  # A subshell outside any condition (where errexit would be off), so that
  # the first failing command ends it.
  set +e
  ( set -e; "$fn" ) >"$DEPS/$name.log" 2>&1
  rc=$?
  set -e
  if [ $rc -ne 0 ]; then
    tail -n 60 "$DEPS/$name.log"
    log "$name: FAILED"
    return 1
  fi
  t1=$(date +%s)
  printf '%s\n' "$STAMP" >"$STAMPS/$name"
  log "$name: done in $((t1 - t0)) s"
}

# --- apt with a deb-src entry, kept under DEPS/apt --------------------------
APTDIR=$DEPS/apt
APT=(-o "Dir::Etc::sourcelist=$APTDIR/sources.list"
     -o "Dir::Etc::sourceparts=$APTDIR/sources.list.d"
     -o "Dir::State::Lists=$APTDIR/lists"
     -o "Dir::Cache=$APTDIR/cache"
     -o "Debug::NoLocking=1")
apt_setup() {
  mkdir -p "$APTDIR/sources.list.d" "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial"
  : >"$APTDIR/sources.list"
  local src
  for src in /etc/apt/sources.list.d/*.sources; do
    [ -e "$src" ] || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$src" >"$APTDIR/sources.list.d/$(basename "$src")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n -e 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >"$APTDIR/sources.list"
  fi
  apt-get "${APT[@]}" update
}

# fetch PKG [VERSION_GLOB]: unpacks the upstream tarball of PKG into $SRC/PKG and
# prints nothing. Debian's packaging tarball is sometimes missing from the
# mirror: only the original is unpacked here (debian_patches applies the
# packaging's patches where they are needed). Tries every version apt knows,
# the candidate first, until one's original tarball arrives.
fetch() {
  local pkg=$1 want=${2:-*} dl=$SRC/dl-$1 v orig
  rm -rf "$SRC/$pkg" "$dl"
  mkdir -p "$dl"
  for v in $(apt-cache "${APT[@]}" showsrc "$pkg" | sed -n 's/^Version: //p'); do
    # shellcheck disable=SC2053
    [[ $v == $want ]] || continue
    (cd "$dl" && apt-get "${APT[@]}" source --download-only "$pkg=$v") || true
    orig=$(ls "$dl"/"${pkg}"_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n 1 || true)
    [ -n "$orig" ] && break
  done
  [ -n "${orig:-}" ] || { echo "no source tarball of $pkg"; return 1; }
  mkdir -p "$SRC/$pkg"
  tar -xf "$orig" -C "$SRC/$pkg" --strip-components=1
  echo "unpacked $(basename "$orig")"
}

# Applies the patches of Debian's packaging (debian/patches/series, its
# security fixes among them) to the unpacked upstream source of PKG and prints
# how many. Runs in $(...), where set -e does not hold: every step says when
# it fails. No packaging archive is a failure: the kits say its patches are in.
debian_patches() {
  local pkg=$1 deb n=0 p
  deb=$(ls "$SRC/dl-$pkg"/"${pkg}"_*.debian.tar.* 2>/dev/null | head -n 1 || true)
  [ -n "$deb" ] || { echo "no Debian packaging archive of $pkg from the mirror" >&2; return 1; }
  rm -rf "$SRC/$pkg-debian"
  mkdir -p "$SRC/$pkg-debian" || return 1
  tar -xf "$deb" -C "$SRC/$pkg-debian" || { echo "unpacking $(basename "$deb"): FAILED" >&2; return 1; }
  if [ -f "$SRC/$pkg-debian/debian/patches/series" ]; then
    while read -r p _; do
      case "$p" in '' | '#'*) continue ;; esac
      patch -d "$SRC/$pkg" -p1 -s <"$SRC/$pkg-debian/debian/patches/$p" >&2 || { echo "patch $p of $pkg: FAILED" >&2; return 1; }
      n=$((n + 1))
    done <"$SRC/$pkg-debian/debian/patches/series"
  fi
  rm -rf "$SRC/$pkg-debian"
  echo "$n"
}

build_libtasn1() {
  local patches
  fetch libtasn1-6
  # The library goes into REVIV.dll, which decodes certificates from anyone:
  # it is built with Debian's fixes, as the Linux build's is.
  patches=$(debian_patches libtasn1-6)
  log "libtasn1: $patches patches of Debian's packaging applied"
  cd "$SRC/libtasn1-6"
  # Its debug information goes into the kits' .debug files: no path of this machine in it.
  ./configure --host=$HOST CC="$CC" --prefix="$PREFIX" --enable-static --disable-shared \
    --disable-doc --disable-valgrind-tests --disable-gcc-warnings CFLAGS="-g -O2 -ffile-prefix-map=$SRC=."
  make -C lib -j "$JOBS" install
  # The kits carry libtasn1's licence (LGPL-2.1) and the exact version built.
  local lic=$PREFIX/share/licenses/libtasn1
  mkdir -p "$lic"
  cp COPYING "$lic/COPYING"
  cp doc/COPYING.LESSER "$lic/COPYING.LESSER"
  {
    echo "upstream $(cd "$SRC/dl-libtasn1-6" && ls ./*.orig.tar.* | grep -v '\.asc$' | sed 's/^.*_\(.*\)\.orig\.tar\..*$/\1/')"
    echo "debian $(sed -n 's/^Version: //p' "$SRC"/dl-libtasn1-6/*.dsc | head -n 1)"
    echo "patches $patches"
  } >"$lic/VERSION"
}

build_openssl() {
  fetch openssl '3.*'
  cd "$SRC/openssl"
  # The prefix goes before the compiler's name: CC=gcc-posix is the checked $CC.
  ./Configure $OPENSSL_TARGET --cross-compile-prefix=$HOST- CC="${CC#"$HOST"-}" --prefix="$PREFIX" --libdir=lib \
    no-shared no-asm no-module no-tests
  make -j "$JOBS" build_libs
  make install_dev
}

build_gtest() {
  cmake -S /usr/src/googletest -B "$SRC/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DREVIV_WINEPREFIX="$WINEPFX"
  cmake --build "$SRC/googletest-build" -j "$JOBS"
  cmake --install "$SRC/googletest-build"
}

# The PKCS#11 header is all the library takes from p11-kit: copy it, with a
# pkg-config file that points at it.
build_pkcs11h() {
  local inc
  inc=$(pkg-config --variable=includedir p11-kit-1)/p11-kit-1/p11-kit
  mkdir -p "$PREFIX/include/p11-kit-1/p11-kit" "$PREFIX/lib/pkgconfig"
  cp "$inc/pkcs11.h" "$PREFIX/include/p11-kit-1/p11-kit/"
  cat >"$PREFIX/lib/pkgconfig/p11-kit-1.pc" <<PC
prefix=$PREFIX
includedir=\${prefix}/include
p11_module_path=
Name: p11-kit
Description: PKCS#11 header only
Version: $(pkg-config --modversion p11-kit-1)
Cflags: -I\${includedir}/p11-kit-1
PC
}

build_softhsm2() {
  fetch softhsm2
  . "$(dirname "$0")/softhsm2-win.sh"
  softhsm2_win_build "$SRC/softhsm2" "$SRC/softhsm2-build" "$PREFIX" "$TOOLCHAIN" "$WINEPFX"
}

T0=$(date +%s)
# The sources come through apt: set it up when a stage that fetches will run.
for s in libtasn1 openssl softhsm2; do
  if wanted "$s" && ! stamped "$s"; then
    stage apt apt_setup
    break
  fi
done
stage libtasn1 build_libtasn1
stage openssl build_openssl
stage gtest build_gtest
stage pkcs11h build_pkcs11h
stage softhsm2 build_softhsm2
log "all in $(( $(date +%s) - T0 )) s"
