#!/usr/bin/env bash
# test_windows_deps.sh TOOLCHAIN_FILE
#
# tools/windows-deps.sh trusts no stamp it did not make with the present
# compiler and recipe, and builds nothing without the toolchain's compilers.
# On the smallest stage (pkcs11h, a header copied) in a folder of its own:
#   - the compilers hidden (a PATH of links to every program but them): the
#     run fails with one line naming the Debian package to install, builds
#     nothing and writes no stamp, over a poisoned stamp or none;
#   - the compilers present: a poisoned or empty stamp is rebuilt (and said to
#     be), the new stamp names the compiler and the recipe, and the next run
#     finds it cached.
set -euo pipefail
TOOLCHAIN=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
DEPS_SH=$HERE/../../tools/windows-deps.sh
HOST=$(sed -n 's/^set(REVIV_MINGW_HOST \([^)]*\))$/\1/p' "$TOOLCHAIN")
case "$HOST" in
  i686-w64-mingw32) PACKAGE=gcc-mingw-w64-i686-posix ;;
  x86_64-w64-mingw32) PACKAGE=gcc-mingw-w64-x86-64-posix ;;
  *) echo "$TOOLCHAIN: no known REVIV_MINGW_HOST" >&2; exit 2 ;;
esac
CXX=$HOST-g++-posix
command -v "$CXX" >/dev/null || { echo "test_windows_deps: $CXX is needed to run this test" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A PATH with everything but the cross compilers of HOST. Earlier folders of
# PATH win, as they do in the shell.
HIDDEN=$WORK/hidden-bin
mkdir -p "$HIDDEN"
IFS=: read -r -a dirs <<<"$PATH"
for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do
  d=${dirs[$i]}
  [ -d "$d" ] || continue
  for f in "$d"/*; do
    [ -x "$f" ] && [ ! -d "$f" ] && ln -sf "$f" "$HIDDEN/"
  done
done
rm -f "$HIDDEN/$HOST"-gcc* "$HIDDEN/$HOST"-g++* "$HIDDEN/$HOST"-c++* "$HIDDEN/$HOST"-cpp*
PATH=$HIDDEN command -v "$CXX" >/dev/null && { echo "test_windows_deps: $CXX not hidden" >&2; exit 2; }

POISON="compiler /usr/bin/g++ g++ (Debian 12.2.0-14) 12.2.0
compiler /usr/bin/gcc gcc (Debian 12.2.0-14) 12.2.0
recipe 0000000000000000"

# run_deps DEPS PATH: the pkcs11h stage; its output in $WORK/out, its exit code in $rc.
run_deps() {
  rc=0
  PATH=$2 "$DEPS_SH" "$1" "$TOOLCHAIN" "$WORK/wineprefix" pkcs11h >"$WORK/out" 2>&1 || rc=$?
}

# Hidden compilers, each over a poisoned stamp and over none.
for start in poisoned none; do
  deps=$WORK/deps-hidden-$start
  if [ $start = poisoned ]; then
    mkdir -p "$deps/stamps"
    printf '%s\n' "$POISON" >"$deps/stamps/pkcs11h"
  fi
  run_deps "$deps" "$HIDDEN"
  [ $rc -ne 0 ] || fail "hidden compiler, $start stamp: exit code 0"
  [ "$(wc -l <"$WORK/out")" -eq 1 ] || fail "hidden compiler, $start stamp: not one line: $(cat "$WORK/out")"
  grep -q "install the Debian package $PACKAGE\$" "$WORK/out" ||
    fail "hidden compiler, $start stamp: no line naming $PACKAGE: $(cat "$WORK/out")"
  [ ! -e "$deps/prefix/include/p11-kit-1/p11-kit/pkcs11.h" ] || fail "hidden compiler, $start stamp: built"
  stamps=$(cd "$deps/stamps" 2>/dev/null && ls -A || true)
  if [ $start = poisoned ]; then
    [ "$stamps" = pkcs11h ] && [ "$(cat "$deps/stamps/pkcs11h")" = "$POISON" ] ||
      fail "hidden compiler, poisoned stamp: stamps now: $stamps"
  else
    [ -z "$stamps" ] || fail "hidden compiler, no stamp: stamps now: $stamps"
  fi
done

# The compilers present: a poisoned stamp, then an empty one, is rebuilt.
deps=$WORK/deps-hidden-poisoned
for start in poisoned empty; do
  [ $start = empty ] && : >"$deps/stamps/pkcs11h"
  run_deps "$deps" "$PATH"
  [ $rc -eq 0 ] || fail "$start stamp: exit code $rc: $(cat "$WORK/out")"
  grep -q '^\[deps\] pkcs11h: stamp of another compiler or recipe: rebuilding$' "$WORK/out" ||
    fail "$start stamp: not said to be rebuilt: $(cat "$WORK/out")"
  grep -q '^\[deps\] pkcs11h: done' "$WORK/out" || fail "$start stamp: not built: $(cat "$WORK/out")"
  [ -e "$deps/prefix/include/p11-kit-1/p11-kit/pkcs11.h" ] || fail "$start stamp: no header"
  stamp=$(cat "$deps/stamps/pkcs11h")
  grep -qx "compiler $(readlink -f "$(command -v "$CXX")") $("$CXX" --version | head -n 1)" <<<"$stamp" ||
    fail "$start stamp: the new stamp does not name $CXX: $stamp"
  grep -qx 'recipe [0-9a-f]\{16\}' <<<"$stamp" || fail "$start stamp: the new stamp names no recipe: $stamp"
  grep -q 'recipe 0000000000000000' <<<"$stamp" && fail "$start stamp: the old recipe kept"
  rm -f "$deps/prefix/include/p11-kit-1/p11-kit/pkcs11.h"
done
# The stamp just made holds.
run_deps "$deps" "$PATH"
[ $rc -eq 0 ] && grep -q '^\[deps\] pkcs11h: cached$' "$WORK/out" || fail "a fresh stamp not trusted: $(cat "$WORK/out")"

if [ $failures -ne 0 ]; then
  echo "test_windows_deps ($HOST): $failures failures"
  exit 1
fi
echo "test_windows_deps ($HOST): passed"
