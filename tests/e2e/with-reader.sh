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
. "$(dirname "$0")/../../sim/start-reader.sh"

work=$(mktemp -d)
reader_pid=
cleanup() {
  local rc=$?
  stop_reader
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

start_reader "$work" "${reader[@]}" ||
  { echo "with-reader.sh: the reader printed no terminal path" >&2; exit 1; }
[ -c "$reader_path" ] ||
  { echo "with-reader.sh: '$reader_path' is not a terminal device" >&2; exit 1; }
ZELMAR_E2E_DEVICE=$reader_path "$@"
