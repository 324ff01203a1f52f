#!/usr/bin/env bash
# Runs a command where every name lookup goes to a name server that never answers: in a mount
# namespace of its own, /etc/resolv.conf names 127.0.0.77 (or the next free address), where a
# socket takes every query and answers none. The machine's own files stay as they are. Needs
# root and unshare; exits 77 without them (a test's "skipped").
#   with-silent-name-server.sh [--resolver-options 'OPTIONS'] COMMAND [ARGS...]
set -euo pipefail
options=
if [ "${1:-}" = --resolver-options ]; then options=$2; shift 2; fi
[ $# -gt 0 ] || { echo "usage: with-silent-name-server.sh [--resolver-options OPTIONS] COMMAND..." >&2; exit 2; }
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
  echo "with-silent-name-server.sh: needs root and unshare for a private mount namespace"
  exit 77
fi
# shellcheck disable=SC2016
exec unshare -m bash -c '
  set -euo pipefail
  options=$1; shift
  mount --make-rprivate /
  dir=$(mktemp -d)
  mount -t tmpfs -o size=64k tmpfs "$dir"
  # The first free address from 127.0.0.77 on: runs side by side take one each.
  python3 -c "
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for n in range(77, 200):
    try:
        s.bind((\"127.0.0.%d\" % n, 53))
        break
    except OSError:
        pass
else:
    sys.exit(1)
print(s.getsockname()[0], flush=True)
time.sleep(600)
" > "$dir/silent" &
  silent=$!
  for _ in $(seq 100); do [ -s "$dir/silent" ] && break; sleep 0.05; done
  address=$(head -n1 "$dir/silent")
  [ -n "$address" ] || { kill "$silent" 2>/dev/null; echo "with-silent-name-server.sh: no address for the silent server" >&2; exit 1; }
  printf "nameserver %s\n%s\n" "$address" "$options" > "$dir/resolv.conf"
  echo "hosts: files dns" > "$dir/nsswitch.conf"
  mount --bind "$dir/resolv.conf" /etc/resolv.conf
  mount --bind "$dir/nsswitch.conf" /etc/nsswitch.conf
  rc=0
  "$@" || rc=$?
  kill "$silent"
  wait "$silent" 2>/dev/null || true
  umount /etc/resolv.conf /etc/nsswitch.conf "$dir"
  rmdir "$dir"
  exit "$rc"
' _ "$options" "$@"
