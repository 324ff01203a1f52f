#!/usr/bin/env bash
# Runs a program against the software reader program on a pseudo-terminal (Linux).
#
#   with-reader.sh READER_COMMAND [ARGS...] -- PROGRAM [ARGS...]
#
# Starts the reader, takes the terminal path from the first line of its output, runs
# PROGRAM with ZELMAR_E2E_DEVICE set to it, then stops the reader. The exit status is
# PROGRAM's. The reader's later output goes to standard error, to explain failures.
set -euo pipefail
reader=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do reader+=("$1"); shift; done
[ "${1:-}" = -- ] && [ ${#reader[@]} -gt 0 ] && [ $# -ge 2 ] ||
  { echo "usage: with-reader.sh READER... -- PROGRAM..." >&2; exit 2; }
shift

work=$(mktemp -d)
reader_pid=
cleanup() {
  local rc=$?
  if [ -n "$reader_pid" ]; then
    kill "$reader_pid" 2>/dev/null || true
    wait "$reader_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

mkfifo "$work/out"
"${reader[@]}" >"$work/out" &
reader_pid=$!
exec 7<"$work/out"
path=
if ! IFS= read -r -t 20 path <&7 || [ -z "$path" ]; then
  echo "with-reader.sh: the reader printed no terminal path" >&2
  exit 1
fi
cat <&7 >&2 &
exec 7<&-
[ -c "$path" ] || { echo "with-reader.sh: '$path' is not a terminal device" >&2; exit 1; }
ZELMAR_E2E_DEVICE=$path "$@"
