#!/usr/bin/env bash
# Mutation check of the link's limits: in a scratch copy of the tree, doubles each time limit
# of the link in turn (and halves each retry budget), rebuilds, and runs a short soak and the
# fuzz corpus replays. Every mutation must make one of them fail; prints a table and exits
# non-zero when one survives. Not part of CI (it rebuilds once per mutation).
# Usage: mutate-limits.sh [soak calls per card, default 4000]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
ops="${1:-4000}"
scratch="$(mktemp -d /tmp/zelmar-mutate.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
jobs="${ZELMAR_JOBS:-6}"

# Sources only: the scratch copy gets its own build folder.
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$scratch" -xf -
(cd "$scratch" && cmake --preset linux >/dev/null)
build="$scratch/build/linux"
targets=(zelmar-soak fuzz_link_replay fuzz_exports_replay)
rebuild() {
  if ! cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$scratch/build.log" 2>&1; then
    echo "the build failed:" >&2
    tail -20 "$scratch/build.log" >&2
    exit 2
  fi
}
rebuild

link="$scratch/src/link/link.cpp"
# name | text in link.cpp | its mutation
mutations=(
  "request byte write 500 -> 1000 ms|kRequestLimitMs = 500;|kRequestLimitMs = 1000;"
  "go-ahead wait 500 -> 1000 ms|kGoAheadLimitMs = 500;|kGoAheadLimitMs = 1000;"
  "frame write 1000 -> 2000 ms|kFrameLimitMs = 1000;|kFrameLimitMs = 2000;"
  "acceptance wait 1000 -> 2000 ms|kAcceptLimitMs = 1000;|kAcceptLimitMs = 2000;"
  "ready wait 15000 -> 30000 ms|kReadyLimitMs = 15000;|kReadyLimitMs = 30000;"
  "response 6000 -> 12000 ms|kResponseLimitMs = 6000;|kResponseLimitMs = 12000;"
  "handshake byte write 500 -> 1000 ms|kByteWriteLimitMs = 500;|kByteWriteLimitMs = 1000;"
  "busy pause 300 -> 600 ms|kBusyPauseMs = 300;|kBusyPauseMs = 600;"
  "restarts 2 -> 1|kMaxRestarts = 2;|kMaxRestarts = 1;"
  "busy retries 1 -> 0|++counters.busy == 1|++counters.busy == 0"
  "NAK retries 2 -> 1|++naks < 2|++naks < 1"
)

run_soak() {
  "$build/soak/zelmar-soak" --ops "$ops" --seed 1 --card eeprom32 --card 4406 --card sle4442 --card 102 \
    >"$scratch/soak.out" 2>&1
}
# (A failed replay aborts; the braces keep the shell's note of it off the table.)
run_corpus() {
  { "$build/fuzz/fuzz_link_replay" "$scratch/fuzz/corpus/link" >"$scratch/corpus.out" 2>&1 &&
    "$build/fuzz/fuzz_exports_replay" "$scratch/fuzz/corpus/exports" >>"$scratch/corpus.out" 2>&1; } 2>/dev/null
}

if ! run_soak || ! run_corpus; then
  echo "the unmutated tree does not pass; see $scratch" >&2
  trap - EXIT
  exit 2
fi

printf '%-38s %-8s %-8s %s\n' "mutation" "soak" "corpus" "first complaint"
survivors=0
for m in "${mutations[@]}"; do
  IFS='|' read -r name from to <<<"$m"
  cp "$link" "$link.orig"
  if ! grep -qF -- "$from" "$link"; then
    printf '%-38s %s\n' "$name" "NOT FOUND in link.cpp"
    survivors=$((survivors + 1))
    continue
  fi
  sed -i "s/$(printf '%s' "$from" | sed 's/[][\.*^$/+]/\\&/g')/$(printf '%s' "$to" | sed 's/[\/&]/\\&/g')/" "$link"
  rebuild
  soak=passed corpus=passed why=""
  if ! run_soak; then
    soak=FAILED
    why="$(grep -m1 -E '^[^ ]+: call' "$scratch/soak.out" | cut -c1-110 || true)"
  fi
  if ! run_corpus; then
    corpus=FAILED
    [[ -n "$why" ]] || why="$(grep -m1 'fuzz oracle' "$scratch/corpus.out" | cut -c1-110 || true)"
  fi
  [[ $soak == FAILED || $corpus == FAILED ]] || survivors=$((survivors + 1))
  printf '%-38s %-8s %-8s %s\n' "$name" "$soak" "$corpus" "$why"
  mv "$link.orig" "$link"
done
echo
if ((survivors > 0)); then
  echo "$survivors mutation(s) survived"
  exit 1
fi
echo "every mutation was caught"
