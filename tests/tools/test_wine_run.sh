#!/usr/bin/env bash
# test_wine_run.sh
#
# cmake/wine-run starts a program once more only when Wine did not start it
# (it failed and printed nothing), says so on stderr and in WINE_RUN_LOG, and
# passes on the result of a program that started, failed or not. Wine here is
# a stand-in on the PATH that behaves as each case says.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
WINE_RUN=$HERE/../../cmake/wine-run
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/bin"
cat >"$WORK/bin/wine" <<'STUB'
#!/bin/sh
# The stand-in: counts its starts, then acts as STUB_MODE says.
n=$(($(cat "$STUB_STARTS") + 1))
echo $n >"$STUB_STARTS"
case $STUB_MODE in
  silent-once) [ $n -eq 1 ] && exit 53; echo "ran $*"; exit 0 ;;
  silent-always) exit 53 ;;
  printed-failure) echo "[  FAILED  ] one test"; exit 1 ;;
  stderr-failure) echo "assertion failed" >&2; exit 3 ;;
  quiet-success) exit 0 ;;
esac
STUB
chmod +x "$WORK/bin/wine"

failures=0
# mode: exit code, starts, whether the start-again line is written, stdout
cases=(
  "silent-once      0  2 yes ran prog.exe a b"
  "silent-always    53 2 yes "
  "printed-failure  1  1 no  [  FAILED  ] one test"
  "stderr-failure   3  1 no  "
  "quiet-success    0  1 no  "
)
for c in "${cases[@]}"; do
  read -r mode want_rc want_starts want_note want_out <<<"$c"
  echo 0 >"$WORK/starts"
  : >"$WORK/log"
  rc=0
  STUB_MODE=$mode STUB_STARTS=$WORK/starts WINE_RUN_LOG=$WORK/log PATH="$WORK/bin:$PATH" \
    "$WINE_RUN" win32 "$WORK/prefix" prog.exe a b >"$WORK/stdout" 2>"$WORK/stderr" || rc=$?
  note="wine-run: prog.exe did not start (exit code 53, no output); starting it once more"
  problems=()
  [ "$rc" = "$want_rc" ] || problems+=("exit code $rc, not $want_rc")
  [ "$(cat "$WORK/starts")" = "$want_starts" ] || problems+=("$(cat "$WORK/starts") starts, not $want_starts")
  [ "$(cat "$WORK/stdout")" = "$want_out" ] || problems+=("stdout '$(cat "$WORK/stdout")'")
  if [ "$want_note" = yes ]; then
    [ "$(cat "$WORK/log")" = "$note" ] || problems+=("log '$(cat "$WORK/log")'")
    grep -qxF "$note" "$WORK/stderr" || problems+=("stderr without the start-again line")
  else
    [ ! -s "$WORK/log" ] || problems+=("log '$(cat "$WORK/log")'")
    grep -q 'did not start' "$WORK/stderr" && problems+=("stderr has a start-again line")
  fi
  [ "$mode" != stderr-failure ] || grep -qx "assertion failed" "$WORK/stderr" || problems+=("stderr not passed on")
  if [ ${#problems[@]} -ne 0 ]; then
    echo "FAIL $mode: ${problems[*]}"
    failures=$((failures + 1))
  fi
done
if [ $failures -ne 0 ]; then
  echo "test_wine_run: $failures failures"
  exit 1
fi
echo "test_wine_run: passed"
