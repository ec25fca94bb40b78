#!/usr/bin/env bash
# test_reproducible.sh ARCH DEPS_PREFIX WINEPREFIX ZIP
#
# The kit ZIP, made by tools/make-kit.sh ARCH from this tree, made once more
# from a copy of the tree (as git sees it) at another path, into another
# folder, under another umask, later: the two zips must be byte-identical.
# The dependencies are the same prefix (they are inputs, not outputs).
set -euo pipefail
ARCH=$1
DEPS=$(realpath "$2")
WINEPFX=$(realpath "$3")
ZIP=$(realpath "$4")
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "reproducible: FAILED: $*" >&2; exit 1; }

WORK=$(mktemp -d /tmp/reviv-reproduce.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
tree=$WORK/another/tree
mkdir -p "$tree"
git -C "$ROOT" ls-files -z -co --exclude-standard |
  (cd "$ROOT" && tar --null --no-recursion --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$tree"
# The copy has no history: the commit's time, as make-kit.sh takes it here.
epoch=$(git -C "$ROOT" log -1 --format=%ct)
(umask 0077 && SOURCE_DATE_EPOCH=$epoch "$tree/tools/make-kit.sh" "$ARCH" "$DEPS" "$WINEPFX" "$WORK/out") \
  >"$WORK/make-kit.log" 2>&1 || { cat "$WORK/make-kit.log"; fail "make-kit.sh from the copy"; }
again=$WORK/out/$(basename "$ZIP")
if ! cmp -s "$ZIP" "$again"; then
  mkdir "$WORK/a" "$WORK/b"
  (cd "$WORK/a" && unzip -q "$ZIP") && (cd "$WORK/b" && unzip -q "$again")
  diff -r "$WORK/a" "$WORK/b" >&2 || true
  unzip -Zl "$ZIP" >"$WORK/a.list" && unzip -Zl "$again" >"$WORK/b.list"
  diff "$WORK/a.list" "$WORK/b.list" >&2 || true
  fail "$(basename "$ZIP") differs when made from $tree"
fi
echo "reproducible: $(basename "$ZIP") is byte-identical when made from $tree ($(stat -c %s "$ZIP") bytes)"
