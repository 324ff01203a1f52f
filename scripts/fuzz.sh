#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan + the integer checks) and runs each for a
# fixed time, starting from its committed corpus. New inputs go to a scratch corpus under the
# build folder; copy the ones worth keeping into fuzz/corpus/<target>/.
# Usage: fuzz.sh [--seconds N] [--seed S] [--jobs J] [--parallel] [target...]
#   (default 20 s each, every target, a random seed; a fixed seed replays the same mutations;
#   --parallel runs the targets at the same time, one process each, for long runs)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=20
jobs=1
seed=0
parallel_targets=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --parallel) parallel_targets=1; shift ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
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
run_target() {
  local t=$1
  local scratch=build/linux-fuzz/corpus/$t
  local artifacts=build/linux-fuzz/artifacts/$t/
  local log=build/linux-fuzz/fuzz_$t.log
  mkdir -p "$scratch" "$artifacts"
  echo "==> fuzz_$t for ${seconds}s"
  local parallel=()
  if [ "$jobs" -gt 1 ]; then parallel=(-fork="$jobs"); fi
  if ! build/linux-fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -seed="$seed" "${parallel[@]}" -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$scratch" "fuzz/corpus/$t" 2>"$log"; then
    echo "fuzz_$t FAILED; its log: $log; the input is in $artifacts"
    tail -40 "$log"
    return 1
  fi
  echo "fuzz_$t: $(grep -E "stat::number_of_executed_units" "$log" | tail -1)"
  grep -E "cov:" "$log" | tail -1
}

status=0
if [ "$parallel_targets" -eq 1 ]; then
  pids=()
  for t in "${targets[@]}"; do run_target "$t" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
else
  for t in "${targets[@]}"; do run_target "$t" || status=1; done
fi
exit $status
