#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's private prefix, quietly.
#   wine-run.sh PROGRAM [ARGS...]     run it (CMake's cross-compiling emulator)
#   wine-run.sh --prefix PROGRAM      make sure the prefix exists and print its path
# WINEPREFIX may be set by the caller; by default it lives in the build tree that holds the
# program (the nearest directory up with a CMakeCache.txt), as build/.../wineprefix.
set -euo pipefail
print_prefix=
if [ "${1:-}" = --prefix ]; then print_prefix=1; shift; fi
exe=$1; shift
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$exe")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/CMakeCache.txt" ] || dir=$(cd "$(dirname "$exe")" && pwd)
  WINEPREFIX="$dir/wineprefix"
fi
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=${WINEARCH:-win64}
if [ ! -f "$WINEPREFIX/.zelmar-ready" ]; then
  # Made once; tests that start together wait for the first one to finish it.
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.zelmar-ready" ]; then
      wineboot -i >/dev/null 2>&1 9>&- || true
      wineserver -w >/dev/null 2>&1 9>&- || true
      [ -f "$WINEPREFIX/system.reg" ] && touch "$WINEPREFIX/.zelmar-ready"
    fi
  ) 9>"$WINEPREFIX/.create.lock"
  [ -f "$WINEPREFIX/.zelmar-ready" ] || { echo "wine-run.sh: cannot create $WINEPREFIX" >&2; exit 1; }
fi
if [ -n "$print_prefix" ]; then
  echo "$WINEPREFIX"
  exit 0
fi
# Wine's server and its system processes, when a program starts them, inherit its output
# and hold it open for seconds after the program ends, and whoever reads that output (ctest)
# waits for them. Started first by a program of no output, they stay detached from ours.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
# On a busy machine Wine now and then loses a new process before it runs a line of it, and
# says only "ShellExecuteEx failed: Internal error". The program never started (it read none
# of its input), so it is started again, up to three times in all. On a terminal (a console
# test) the error output is left as it is and nothing is tried again.
if [ -t 2 ]; then
  exec wine "$exe" "$@"
fi
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
trap '[ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 143' TERM
trap '[ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 130' INT
for attempt in 1 2 3; do
  exec 3> >(tee "$errors" >&2)
  tee_pid=$!
  # In the background (its input passed on), so that a time-out's signal reaches the trap.
  wine "$exe" "$@" <&0 2>&3 3>&- &
  pid=$!
  set +e
  wait "$pid"
  rc=$?
  set -e
  pid=
  exec 3>&-
  wait "$tee_pid" 2>/dev/null || true # all of the error output is in the file
  if [ "$rc" -eq 0 ] || ! grep -q '^ShellExecuteEx failed: Internal error' "$errors"; then
    exit "$rc"
  fi
  echo "wine-run.sh: Wine did not start $exe (attempt $attempt of 3)" >&2
  [ "$attempt" -eq 3 ] || sleep 1
done
exit "$rc"
