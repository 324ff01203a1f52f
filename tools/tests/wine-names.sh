#!/usr/bin/env bash
# zelmar.exe against a name server that never answers (scripts/with-silent-name-server.sh):
# the open gives up within the 5000 ms connect limit, name lookup included; skipped (77)
# without root or unshare. Usage: wine-names.sh ZELMAR_EXE
set -euo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
run=$here/../../scripts/wine-run.sh
silent=$here/../../scripts/with-silent-name-server.sh
bash "$silent" true >/dev/null || exit $?  # 77 where no namespace is to be had
bash "$run" --prefix "$exe" >/dev/null  # the prefix made (and Wine warm) outside the timing
bash "$run" "$exe" --version >/dev/null
# shellcheck disable=SC2016
bash "$silent" bash -c '
  set -euo pipefail
  run=$1 exe=$2
  out=$(mktemp)
  start=$(date +%s%N)
  rc=0
  bash "$run" "$exe" --device tcp://reader.example.invalid:7000 status > "$out" 2>&1 || rc=$?
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  cat "$out"
  rm -f "$out"
  echo "exit $rc after $took ms"
  [ "$rc" != 0 ] || { echo "FAIL: a reader behind a name that never resolves"; exit 1; }
  # The 5000 ms limit and Wine starting the program; a lookup left to run takes 10 s and more.
  [ "$took" -lt 8500 ] || { echo "FAIL: the open took $took ms"; exit 1; }
  [ "$took" -gt 4500 ] || { echo "FAIL: gave up after $took ms, before the limit"; exit 1; }
' _ "$run" "$exe"
