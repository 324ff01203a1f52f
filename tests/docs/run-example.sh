#!/usr/bin/env bash
# One program of the guide pages (docs/examples/), as a reader of the page builds and runs it:
# a C program compiled with warnings as errors against the built library, a Python script run
# with the package of the source tree on that library; run against the software reader with
# the card it is written for (none: no reader), its output checked for a line.
# Usage: run-example.sh EXAMPLE.c|EXAMPLE.py CARD|none EXPECTED_LINE LIBRARY_DIR SOURCE_DIR READER
set -euo pipefail
example=$1 card=$2 expected=$3 libdir=$4 source=$5 reader=$6
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$(basename "$example"): $*" >&2; exit 1; }

if [ "${example##*.}" = py ]; then
  run=(env PYTHONPATH="$source/python" ZELMAR32_LIBRARY="$libdir/libzelmar32.so"
    ZELMAR32_READER="$reader" python3 "$example")
else
  cc -std=c99 -Wall -Wextra -Werror -I"$source/include" -o "$scratch/example" "$example" \
    -L"$libdir" -lzelmar32 -Wl,-rpath,"$libdir"
  run=("$scratch/example")
fi
if [ "$card" = none ]; then
  out=$("${run[@]}") || fail "exit $?: $out"
else
  # The program gets the reader's terminal as its one argument.
  out=$(bash "$source/tests/e2e/with-reader.sh" "$reader" --card "$card" --no-save -- \
    bash -c '"$@" "$ZELMAR_E2E_DEVICE"' _ "${run[@]}") || fail "exit $?: $out"
fi
grep -qxF -- "$expected" <<<"$out" || fail "printed: $out; expected the line: $expected"
echo "$out"
