#!/usr/bin/env bash
# zelmar.exe under Wine against the software reader, as a Windows user runs it: started by
# scripts/wine-far-end.sh --host with COM7 and COM25 leading to the reader's terminal, so that
# COM7 opens through IC_InitComm and COM25 through IC_InitCommDevice.
#   wine-tool.sh ZELMAR_EXE CARD        CARD: sle4442 or 4406, a fresh card of the reader
set -euo pipefail
exe=$1 card=$2
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../scripts/wine-run.sh
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# zelmar ARGS... [<<< input]: sets $out, $err and $rc. Wine's console programs end their lines
# with CR LF; the CRs are dropped.
zelmar() {
  local input=${ZELMAR_INPUT:-}
  printf '%s' "$input" >"$scratch/in"
  set +e
  "$wine_run" "$exe" "$@" <"$scratch/in" >"$scratch/out" 2>"$scratch/err"
  rc=$?
  set -e
  out=$(tr -d '\r' <"$scratch/out")
  err=$(tr -d '\r' <"$scratch/err")
  echo "zelmar $* -> $rc" >&2
}
# expect RC: the last run exited so.
expect_rc() { [ "$rc" = "$1" ] || fail "exit $rc, expected $1: $out $err"; }
# json_is EXPRESSION: a Python expression over the parsed output `d` is true.
json_is() {
  python3 -c 'import json, sys; d = json.loads(sys.stdin.read()); sys.exit(0 if eval(sys.argv[1]) else 1)' "$1" <<<"$out" ||
    fail "not JSON, or not $1: $out"
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case $card in
  sle4442)
    zelmar --port COM7 --json status
    expect_rc 0; json_is 'd["ok"] is True and d["port"] == "COM7" and "card" in d'
    zelmar --port 6 status
    expect_rc 0; grep -q "^reader on COM7 answers" <<<"$out" || fail "status said: $out"

    # The code from standard input, as a pipe is not the console.
    ZELMAR_INPUT=$'FFFFFF\n' zelmar --port COM7 --card sle4442 --json write 0x40 --hex 48656C6C6F --present
    expect_rc 0; json_is 'd["verified"] is True and d["attempts_left"] == 3'
    zelmar --port COM7 --card sle4442 --json read 64 5
    expect_rc 0; json_is 'd["address"] == 64 and d["data"] == "48656C6C6F"'
    zelmar --port COM7 --card sle4442 read 64 5
    expect_rc 0; grep -q "^0040  48 65 6C 6C 6F .*|Hello|" <<<"$out" || fail "read showed: $out"

    # Above COM20, by name.
    zelmar --port COM25 --card sle4442 --json dump
    expect_rc 0
    json_is 'len(d["data"]) == 512 and d["data"][128:138] == "48656C6C6F" and isinstance(d["protected"], list)'

    ZELMAR_INPUT=$'123456\n' zelmar --port COM7 --card sle4442 code check
    expect_rc 8; grep -q "2 attempts left" <<<"$err" || fail "a wrong code said: $err"
    zelmar --port COM7 --card sle4442 --json counter
    expect_rc 0; json_is 'd["attempts_left"] == 2'
    ;;
  4406)
    # A fresh 4406 holds 37448.
    zelmar --port COM7 --card 4406 --json value
    expect_rc 0; json_is 'd["value"] == 37448'
    zelmar --port COM25 --card 4406 --json deduct 48
    expect_rc 0; json_is 'd["before"] == 37448 and d["amount"] == 48 and d["value"] == 37400'
    zelmar --port COM7 --card 4406 value
    expect_rc 0; grep -q "37400" <<<"$out" || fail "value said: $out"
    ;;
  *) echo "wine-tool.sh: no steps for card $card" >&2; exit 2 ;;
esac

# Commands without a reader: DES both ways, the key from standard input and from a file in
# Windows lines; the code table.
printf 'ZELMAR32 on Windows' >"$scratch/plain.bin"
ZELMAR_INPUT=$'0123456789ABCDEF\n' zelmar encrypt --pad --in "$scratch/plain.bin" --out "$scratch/cipher.bin"
expect_rc 0
printf '01 23 45 67 89 AB CD EF\r\n' >"$scratch/key.txt"
zelmar decrypt --pad --key-file "$scratch/key.txt" --in "$scratch/cipher.bin" --out "$scratch/again.bin"
expect_rc 0
[ "$(stat -c %s "$scratch/cipher.bin")" = 24 ] && cmp -s "$scratch/plain.bin" "$scratch/again.bin" ||
  fail "encrypt and decrypt did not give the file back"
zelmar --json codes
expect_rc 0; json_is 'd["ok"] is True'

# Failures the tool finds itself, and ports that are not there.
zelmar --port COM30 --json status
expect_rc 3; json_is 'd["ok"] is False and d["error"]["name"] == "PORT_UNAVAILABLE"'
grep -q "IC_InitCommDevice (-1): cannot open COM30: it does not exist; check the number" <<<"$err" || fail "COM30 said: $err"
zelmar --port COM257 status
expect_rc 2; grep -q "'COM257' is not a port" <<<"$err" || fail "COM257 said: $err"
zelmar --json demo
expect_rc 2; json_is 'd["ok"] is False and "runs on Linux" in d["error"]["message"]'

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "zelmar.exe against the software reader ($card): all checks passed"
