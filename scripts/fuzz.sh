#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan + the integer checks) and runs each for a
# fixed time, starting from its committed corpus. New inputs go to a scratch corpus under the
# build folder; copy the ones worth keeping into fuzz/corpus/<target>/.
# Usage: fuzz.sh [--seconds N] [--seed S] [--jobs J] [target...]
#   (default 20 s each, every target, a random seed; a fixed seed replays the same mutations)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=20
jobs=1
seed=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${targets[@]}"; do
  scratch=build/linux-fuzz/corpus/$t
  artifacts=build/linux-fuzz/artifacts/$t/
  mkdir -p "$scratch" "$artifacts"
  echo "==> fuzz_$t for ${seconds}s"
  parallel=()
  if [ "$jobs" -gt 1 ]; then parallel=(-fork="$jobs"); fi
  if ! build/linux-fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -seed="$seed" "${parallel[@]}" -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$scratch" "fuzz/corpus/$t" 2>build/linux-fuzz/fuzz_"$t".log; then
    echo "fuzz_$t FAILED; its log: build/linux-fuzz/fuzz_$t.log; the input is in $artifacts"
    tail -40 build/linux-fuzz/fuzz_"$t".log
    status=1
  else
    grep -E "stat::number_of_executed_units|cov:" build/linux-fuzz/fuzz_"$t".log | tail -2
  fi
done
exit $status
