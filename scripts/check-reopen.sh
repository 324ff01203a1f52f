#!/usr/bin/env bash
# One software reader opened again and again by an ordinary user: three reads one after
# another, a port held by another process refused with the reason while it is held, and the
# reader usable again after a client died holding it.
# Usage: check-reopen.sh BUILD_DIR   (BUILD_DIR holds zelmar-reader, zelmar, libzelmar32.so)
set -euo pipefail
build=$(cd "${1:?usage: check-reopen.sh BUILD_DIR}" && pwd)
zelmar=$build/tools/zelmar
work=$(mktemp -d)
reader_pid=
holder_pid=
. "$(dirname "$0")/../sim/start-reader.sh"
cleanup() {
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null || true
  stop_reader
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-reopen: $*" >&2; exit 1; }

start_reader "$work" "$build/reader/zelmar-reader" --card sle4442 --link "$work/r" 2>"$work/reader.err" ||
  fail "the software reader printed no terminal path"
[ -e "$work/r" ] || fail "the software reader made no terminal"

read_once() { "$zelmar" --device "$work/r" --card sle4442 read 0 4; }
for round in 1 2 3; do
  read_once >/dev/null || fail "open number $round of the same reader failed"
done

# A client of the library that holds the port until told, or dies holding it.
cat >"$work/hold.py" <<'EOF'
import ctypes, os, sys
lib = ctypes.CDLL(sys.argv[1])
lib.IC_InitCommDevice.argtypes = [ctypes.c_char_p]
if lib.IC_InitCommDevice(sys.argv[2].encode()) == -1:
    sys.exit("hold.py: the port did not open")
print("held", flush=True)
if sys.argv[3] == "die":
    os.kill(os.getpid(), 9)
open(sys.argv[4]).read()
EOF
mkfifo "$work/release"
python3 "$work/hold.py" "$build/libzelmar32.so" "$work/r" hold "$work/release" >"$work/hold.out" &
holder_pid=$!
for _ in $(seq 100); do grep -q held "$work/hold.out" && break; sleep 0.05; done
grep -q held "$work/hold.out" || fail "the holding client did not open the port"
set +e
read_once >"$work/held.out" 2>&1
status=$?
set -e
[ "$status" -eq 3 ] || fail "a held port: exit $status, expected 3"
grep -q "another program holds it" "$work/held.out" || fail "a held port without the reason: $(cat "$work/held.out")"
echo >"$work/release"
wait "$holder_pid"
holder_pid=
read_once >/dev/null || fail "the port did not open after its holder closed it"

# Waited for in the background, so that the shell says nothing of the kill.
python3 "$work/hold.py" "$build/libzelmar32.so" "$work/r" die - >/dev/null &
if { wait $!; } 2>/dev/null; then fail "the dying client lived"; fi
# The reader gives the terminal back as soon as it sees the close; allow it a moment.
python3 - "$work/r" <<'EOF' || fail "the terminal stayed closed to this user after its holder died"
import errno, os, sys, time
deadline = time.monotonic() + 2
while True:
    try:
        os.close(os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK))
        break
    except OSError as e:
        if e.errno != errno.EBUSY or time.monotonic() > deadline:
            sys.exit(1)
        time.sleep(0.001)
EOF
read_once >/dev/null || fail "the port did not open after its holder died"
echo "check-reopen: three opens in a row, a held port refused with the reason, usable again after its holder died"
