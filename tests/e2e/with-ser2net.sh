#!/usr/bin/env bash
# Runs a program against the software reader program behind ser2net, as a reader plugged
# into another machine is reached: the reader on a pseudo-terminal, ser2net offering that
# line raw on 127.0.0.1 and a free port, the program told the tcp:// name.
#
#   with-ser2net.sh READER_COMMAND [ARGS...] -- PROGRAM [ARGS...]
#
# ser2net's configuration lives in a directory of its own under the current one (the
# build folder when ctest runs it). PROGRAM runs with ZELMAR_E2E_DEVICE=tcp://127.0.0.1:PORT;
# its exit status is the script's. Exit 77 (skipped) without ser2net.
set -euo pipefail
reader=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do reader+=("$1"); shift; done
[ "${1:-}" = -- ] && [ ${#reader[@]} -gt 0 ] && [ $# -ge 2 ] ||
  { echo "usage: with-ser2net.sh READER... -- PROGRAM..." >&2; exit 2; }
shift
ser2net=$(PATH=$PATH:/usr/sbin:/sbin command -v ser2net) ||
  { echo "with-ser2net.sh: ser2net is not installed (scripts/install-deps.sh)" >&2; exit 77; }

. "$(dirname "$0")/../../sim/start-reader.sh"

work=$(mktemp -d "$PWD/ser2net.XXXXXX")
reader_pid=
server_pid=
cleanup() {
  local rc=$?
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  stop_reader
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

start_reader "$work" "${reader[@]}" --link "$work/tty" ||
  { echo "with-ser2net.sh: the reader printed no terminal path" >&2; exit 1; }

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/ser2net.yaml" <<YAML
connection: &reader
  accepter: tcp,127.0.0.1,$port
  connector: serialdev,$work/tty,9600n81,local
YAML
# -n: in the foreground, so that its PID is ours to stop; -u: no UUCP lock files.
"$ser2net" -n -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
server_pid=$!
# Up once its socket listens, as the kernel lists it. Not by connecting: ser2net serves one
# connection at a time, and a probe still closing turns away the program's connection.
listening() {
  awk -v local="0100007F:$(printf %04X "$port")" '$2 == local && $4 == "0A" { up = 1 } END { exit !up }' /proc/net/tcp
}
for _ in $(seq 100); do
  if listening; then break; fi
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/ser2net.log" >&2; exit 1; }
  sleep 0.05
done
ZELMAR_E2E_DEVICE=tcp://127.0.0.1:$port "$@"
