#!/usr/bin/env bash
# zelmar.exe ports under Wine: Wine fills the registry's SERIALCOMM map from the ports it is
# told of in HKLM\Software\Wine\Ports, so COM9 is registered there as the software reader's
# terminal (which scripts/wine-far-end.sh --com 9 --host links to), and the prefix's Wine
# server restarted to take it in. Then the listing must name COM9, and the probe find a
# reader with a card on it. Then the same with COM9 taken out of the registry again: a port
# that is nothing but a dosdevices link (as wine-far-end.sh and users make them) is listed
# and probed too.
#   wine-ports.sh ZELMAR_EXE            (WINEPREFIX set, the far end already running)
# The prefix must be this test's alone: other programs in it would lose their Wine server.
set -euo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../scripts/wine-run.sh
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

terminal=$(readlink "$WINEPREFIX/dosdevices/com9") ||
  { echo "wine-ports.sh: no COM9 link in $WINEPREFIX" >&2; exit 1; }
ports_key='HKLM\Software\Wine\Ports'
restart() { WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true; }
scratch=$(mktemp -d)
cleanup() {
  rm -rf "$scratch"
  "$wine_run" reg delete "$ports_key" /v COM9 /f >/dev/null 2>&1 || true
  restart
}
trap cleanup EXIT
"$wine_run" reg add "$ports_key" /v COM9 /d "$terminal" /f >/dev/null 2>&1
restart

# json_is EXPRESSION: a Python expression over the parsed output `d` is true.
json_is() {
  python3 -c 'import json, sys; d = json.loads(sys.stdin.read()); sys.exit(0 if eval(sys.argv[1]) else 1)' "$1" <<<"$out" ||
    fail "not JSON, or not $1: $out"
}
run() {
  set +e
  out=$("$wine_run" "$exe" "$@" </dev/null 2>"$scratch/err" | tr -d '\r')
  rc=${PIPESTATUS[0]}
  set -e
  echo "zelmar $* -> $rc" >&2
  [ "$rc" = 0 ] || fail "exit $rc: $out $(cat "$scratch/err")"
  echo "$out" >&2
}

run --json ports
json_is 'd["ok"] is True and [p for p in d["ports"] if p["port"] == "COM9" and p["name"] == "COM9" and p["description"]]'
json_is '[p["port"] for p in d["ports"]] == sorted((p["port"] for p in d["ports"]), key=lambda n: int(n[3:]))'
json_is 'all("probe" not in p for p in d["ports"])'
run ports
grep -q "^COM9 " <<<"$out" || fail "the listing said: $out"

run --json ports --probe
json_is '[p for p in d["ports"] if p["port"] == "COM9" and p["probe"]["reader"] is True and p["probe"]["card"] is True and p["probe"]["status"] == 1]'
run ports --probe
grep -q "^COM9 .*reader answers: a card is inserted" <<<"$out" || fail "the probe said: $out"
grep -q "use .*--port COM9" <<<"$out" || fail "the probe did not say how to open it: $out"

"$wine_run" reg delete "$ports_key" /v COM9 /f >/dev/null 2>&1
restart
run --json ports
json_is '[p for p in d["ports"] if p["port"] == "COM9" and "dosdevices" in p["description"]]'
run --json ports --probe
json_is '[p for p in d["ports"] if p["port"] == "COM9" and p["probe"]["reader"] is True and p["probe"]["card"] is True]'

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "zelmar.exe ports under Wine: all checks passed"
