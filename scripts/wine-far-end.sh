#!/usr/bin/env bash
# Runs a Windows program under Wine with COM ports that lead to a far end on a pseudo-terminal.
#
#   wine-far-end.sh [--com N]... [--host] -- FAR_END_COMMAND [ARGS...] -- PROGRAM [ARGS...]
#
# Starts FAR_END_COMMAND, which must print the path of its pseudo-terminal on the first line
# of its output (the software reader program does, and so does the tests' line responder),
# links $WINEPREFIX/dosdevices/comN to that path for each --com N (default 1), runs PROGRAM
# with scripts/wine-run.sh, then stops the far end and removes the links. The exit status is
# PROGRAM's. Runs that share a prefix take turns, since they share its COM names.
# With --host, PROGRAM runs on this machine instead (a script that starts Windows programs
# through scripts/wine-run.sh itself, several against the one far end); the prefix is then
# $WINEPREFIX, which must be set.
# The far end's later output goes to this script's standard error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

coms=()
host=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case $1 in
    --com) coms+=("$2"); shift 2 ;;
    --host) host=1; shift ;;
    *) echo "wine-far-end.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ "${1:-}" = -- ] || { echo "usage: wine-far-end.sh [--com N]... [--host] -- FAR_END... -- PROGRAM..." >&2; exit 2; }
shift
far=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do far+=("$1"); shift; done
[ "${1:-}" = -- ] && [ ${#far[@]} -gt 0 ] && [ $# -ge 2 ] ||
  { echo "usage: wine-far-end.sh [--com N]... [--host] -- FAR_END... -- PROGRAM..." >&2; exit 2; }
shift
[ ${#coms[@]} -gt 0 ] || coms=(1)

if [ -n "$host" ] && [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-far-end.sh: --host needs WINEPREFIX" >&2; exit 2
fi
prefix=$("$here/wine-run.sh" --prefix "$1")
export WINEPREFIX=$prefix

exec 8>"$prefix/.com.lock"
flock -w 600 8 || { echo "wine-far-end.sh: COM ports of $prefix stay busy" >&2; exit 1; }

work=$(mktemp -d)
far_pid=
holder_pid=
run_pid=
links=()
cleanup() {
  local rc=$?
  if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
    # Interrupted (a test time-out): stop the program we started, nothing else.
    kill "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  for l in "${links[@]}"; do rm -f "$l"; done
  local p
  for p in $far_pid $holder_pid; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

mkfifo "$work/out"
"${far[@]}" >"$work/out" 8>&- &
far_pid=$!
exec 7<"$work/out"
path=
if ! IFS= read -r -t 20 path <&7 || [ -z "$path" ]; then
  echo "wine-far-end.sh: the far end printed no pseudo-terminal path" >&2
  exit 1
fi
# Pass the rest of its output on, to explain failures.
cat <&7 >&2 8>&- &
exec 7<&-
if [ ! -c "$path" ]; then
  echo "wine-far-end.sh: '$path' from the far end is not a terminal device" >&2
  exit 1
fi

# A session of our own takes the terminal as its controlling terminal. Otherwise the first
# session leader to open it without O_NOCTTY, Wine's server, would take it, and get a
# SIGHUP (and dump its objects) when the far end closes it.
mkfifo "$work/held"
setsid bash -c 'exec 3<>"$1" && echo held && exec sleep 86400' _ "$path" >"$work/held" 8>&- &
holder_pid=$!
if ! IFS= read -r -t 10 _ <"$work/held"; then
  echo "wine-far-end.sh: cannot open $path" >&2
  exit 1
fi

mkdir -p "$prefix/dosdevices"
for n in "${coms[@]}"; do
  link="$prefix/dosdevices/com$n"
  ln -sfn "$path" "$link"
  links+=("$link")
done

# In the background, so that a time-out's signal reaches the trap at once.
if [ -n "$host" ]; then
  "$@" 8>&- &
else
  "$here/wine-run.sh" "$@" 8>&- &
fi
run_pid=$!
set +e
wait "$run_pid"
rc=$?
set -e
run_pid=
exit "$rc"
