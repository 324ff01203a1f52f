#!/usr/bin/env bash
# zelmar.exe against a name server that never answers: the open gives up within the 5000 ms
# connect limit, name lookup included. Runs in a mount namespace of its own, where
# /etc/resolv.conf names a silent server on 127.0.0.77 (the machine's own files stay as they
# are); skipped (77) without root or unshare. Usage: wine-names.sh ZELMAR_EXE
set -euo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../scripts/wine-run.sh
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
  echo "wine-names.sh: needs root and unshare for a private mount namespace"; exit 77
fi
bash "$run" --prefix "$exe" >/dev/null  # the prefix made (and Wine warm) outside the timing
bash "$run" "$exe" --version >/dev/null
# shellcheck disable=SC2016
unshare -m bash -c '
  set -euo pipefail
  run=$1 exe=$2
  mount --make-rprivate /
  dir=$(mktemp -d)
  mount -t tmpfs -o size=64k tmpfs "$dir"
  echo "nameserver 127.0.0.77" > "$dir/resolv.conf"
  echo "hosts: files dns" > "$dir/nsswitch.conf"
  mount --bind "$dir/resolv.conf" /etc/resolv.conf
  mount --bind "$dir/nsswitch.conf" /etc/nsswitch.conf
  python3 -c "import socket, time; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind((\"127.0.0.77\", 53)); time.sleep(60)" &
  silent=$!
  sleep 0.3
  start=$(date +%s%N)
  rc=0
  bash "$run" "$exe" --device tcp://reader.example.invalid:7000 status > "$dir/out" 2>&1 || rc=$?
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  kill "$silent"
  cat "$dir/out"
  echo "exit $rc after $took ms"
  [ "$rc" != 0 ] || { echo "FAIL: a reader behind a name that never resolves"; exit 1; }
  # The 5000 ms limit and Wine starting the program; a lookup left to run takes 10 s and more.
  [ "$took" -lt 8500 ] || { echo "FAIL: the open took $took ms"; exit 1; }
  [ "$took" -gt 4500 ] || { echo "FAIL: gave up after $took ms, before the limit"; exit 1; }
  umount /etc/resolv.conf /etc/nsswitch.conf "$dir"
  rmdir "$dir"
' _ "$run" "$exe"
