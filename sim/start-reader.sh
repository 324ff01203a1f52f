# Sourced by the scripts that run something against the software reader program (the
# end-to-end wrappers, check-reopen.sh): one way to start it and to stop it.
#
#   start_reader WORK COMMAND [ARGS...]
#
# Starts COMMAND (zelmar-reader and its options) in the background, takes the path of its
# terminal from the first line it prints (within 20 s) into reader_path and its process id
# into reader_pid; what it prints later goes to standard error. Returns 1 when no path came.
# WORK is a folder of the caller's own. stop_reader stops it by its process id.
start_reader() {
  local work=$1
  shift
  mkfifo "$work/reader-out"
  "$@" >"$work/reader-out" &
  reader_pid=$!
  exec 7<"$work/reader-out"
  reader_path=
  if ! IFS= read -r -t 20 reader_path <&7 || [ -z "$reader_path" ]; then
    exec 7<&-
    return 1
  fi
  cat <&7 >&2 &
  exec 7<&-
}

stop_reader() {
  if [ -n "${reader_pid:-}" ]; then
    kill "$reader_pid" 2>/dev/null || true
    wait "$reader_pid" 2>/dev/null || true
    reader_pid=
  fi
}
