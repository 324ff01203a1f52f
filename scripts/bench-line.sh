#!/usr/bin/env bash
# Measures the library on the line: the Linux library against the software reader program on
# a pseudo-terminal, paced at the wire time of 9600 baud 8N1 and unpaced, with the rig's own
# floor taken off, 16 readers read at once by 16 threads, and behind a USB adapter's latency
# timer (16 ms and 1 ms). Writes a markdown table (line.md, with the command that made it),
# the chart's data (line.dat), every call's time (line-raw.tsv) and the chart (line.svg: wall
# time against wire time per call) into the output folder. Takes several minutes of real
# time; not run in CI. Installs what it needs first (gnuplot only for the chart). Exits 1 when
# a paced call misses a goal (the table is written all the same).
# Usage: scripts/bench-line.sh [--quick] [OUTPUT_FOLDER]   (default bench/results)
# Environment: ZELMAR_READER=path of another reader program; LINE_BENCH_CASES=a,b to run some
# (and skip the many readers); LINE_BENCH_CPUS=list pins this process (taskset), not the
# readers.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=()
if [ "${1:-}" = --quick ]; then
  quick=(--quick)
  shift
fi
out=${1:-bench/results}
mkdir -p "$out"

bash scripts/install-deps.sh bench
cmake --preset linux >/dev/null
cmake --build --preset linux --target line_bench

bench=(build/linux/bench/line_bench)
if [ -n "${LINE_BENCH_CPUS:-}" ]; then bench=(taskset -c "$LINE_BENCH_CPUS" "${bench[@]}"); fi
args=("${quick[@]}")
if [ -n "${ZELMAR_READER:-}" ]; then args+=(--reader "$ZELMAR_READER"); fi
if [ -n "${LINE_BENCH_CASES:-}" ]; then args+=(--cases "$LINE_BENCH_CASES"); fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Paced first; a missed goal (exit 1) still gives its table.
status=0
load=$(cut -d' ' -f1-3 /proc/loadavg)
"${bench[@]}" "${args[@]}" --markdown "$tmp/paced.md" --data "$out/line.dat" \
  --raw "$tmp/paced.tsv" || status=$?
[ "$status" -le 1 ] || exit "$status"
"${bench[@]}" "${args[@]}" --no-pace --markdown "$tmp/unpaced.md" --raw "$tmp/unpaced.tsv" ||
  [ $? -le 1 ] || exit 2
cat "$tmp/paced.tsv" "$tmp/unpaced.tsv" >"$out/line-raw.tsv"

{
  echo "# The library on the line"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -sr), $(grep -m1 'model name' /proc/cpuinfo |
    cut -d: -f2 | sed 's/^ //'), $(nproc) processors, load average before the run: $load."
  echo
  echo "Command: \`${LINE_BENCH_CPUS:+LINE_BENCH_CPUS=$LINE_BENCH_CPUS }${LINE_BENCH_CASES:+LINE_BENCH_CASES=$LINE_BENCH_CASES }scripts/bench-line.sh${quick:+ ${quick[*]}}\`"
  echo
  echo "## Paced: every byte at the wire time of 9600 baud 8N1 (1/960 s)"
  echo
  cat "$tmp/paced.md"
  echo
  echo "## Unpaced: the cost of the turns of the line"
  echo
  cat "$tmp/unpaced.md"
} >"$out/line.md"

gnuplot <<EOF
set terminal svg size 800,380 dynamic font "sans,11" background "white"
set output "$out/line.svg"
set termoption noenhanced
set multiplot layout 1,2 title "ZELMAR32 on a paced line (9600 baud 8N1)"

set title "Wall time against wire time"
set logscale xy
set xlabel "wire time of the bytes that crossed (ms)"
set ylabel "wall time, median (ms)"
set key top left
set grid
f(x) = x
plot [5:100000] [5:100000] f(x) title "wall = wire" with lines lc rgb "#888888", \
  "$out/line.dat" using 2:3 title "calls" with points pt 7 ps 0.8 lc rgb "#1f77b4", \
  "$out/line.dat" using 2:3:1 notitle with labels offset char 0.5,-0.7 left font "sans,8"

set title "Wall / wire (goal: at most 1.01)"
unset logscale
set xlabel ""
set ylabel "ratio, median"
set yrange [0.99:1.03]
set style fill solid 0.6
set boxwidth 0.6
set xtics rotate by -30 font "sans,8" nomirror
unset key
plot "$out/line.dat" using 0:6:xtic(1) with boxes lc rgb "#1f77b4", \
  1.01 with lines lc rgb "#d62728" dt 2
unset multiplot
EOF

echo "wrote $out/line.md, $out/line.dat, $out/line-raw.tsv, $out/line.svg"
cat "$out/line.md"
exit "$status"
