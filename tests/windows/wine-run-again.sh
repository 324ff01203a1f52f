#!/usr/bin/env bash
# scripts/wine-run.sh with a stand-in for wine: a program that Wine did not start is started
# again (its input intact), at most three times; a program's own failure is passed on as it is.
set -euo pipefail
wine_run=$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/.zelmar-ready"
# The stand-in: `wine cmd.exe ...` succeeds; `wine PROGRAM` fails to start the first
# $NOT_STARTED times, then runs PROGRAM as "cat, then exit with $STATUS after printing $SAYS".
cat >"$work/bin/wine" <<'STANDIN'
#!/usr/bin/env bash
[ "$1" = cmd.exe ] && exit 0
n=$(($(cat "$WORK/calls" 2>/dev/null || echo 0) + 1))
echo "$n" >"$WORK/calls"
if [ "$n" -le "$NOT_STARTED" ]; then
  printf 'Application could not be started, or no application associated with the specified file.\r\nShellExecuteEx failed: Internal error.\r\n\r\n' >&2
  exit 1
fi
cat
[ -z "$SAYS" ] || echo "$SAYS" >&2
exit "$STATUS"
STANDIN
chmod +x "$work/bin/wine"

failures=0
# case NOT_STARTED STATUS SAYS -> EXPECT_RC EXPECT_CALLS
check() {
  local not_started=$1 status=$2 says=$3 want_rc=$4 want_calls=$5 rc
  rm -f "$work/calls"
  set +e
  printf 'the input\n' | PATH="$work/bin:$PATH" WORK=$work WINEPREFIX=$work/prefix \
    NOT_STARTED=$not_started STATUS=$status SAYS=$says \
    "$wine_run" program.exe >"$work/out" 2>"$work/err"
  rc=$?
  set -e
  local calls
  calls=$(cat "$work/calls")
  local what="not started $not_started times, exit $status"
  [ "$rc" = "$want_rc" ] || { echo "FAIL ($what): exit $rc, expected $want_rc" >&2; failures=$((failures + 1)); }
  [ "$calls" = "$want_calls" ] || { echo "FAIL ($what): $calls starts, expected $want_calls" >&2; failures=$((failures + 1)); }
  if [ "$calls" -gt "$not_started" ] && ! grep -qx 'the input' "$work/out"; then
    echo "FAIL ($what): the program did not get its input: $(cat "$work/out")" >&2; failures=$((failures + 1))
  fi
  if [ -n "$says" ] && ! grep -qx "$says" "$work/err"; then
    echo "FAIL ($what): its error output was lost: $(cat "$work/err")" >&2; failures=$((failures + 1))
  fi
}
check 0 0 "" 0 1
check 1 0 "" 0 2                                        # started on the second try
check 2 7 "a card error" 7 3                            # on the third, its own exit passed on
check 3 0 "" 1 3                                        # never started: gives up after three
check 0 1 "ShellExecuteEx failed: File not found." 1 1  # a program's own failure: not again
check 0 9 "the program failed" 9 1
[ "$failures" -eq 0 ] && echo "wine-run.sh: all cases passed"
exit "$failures"
