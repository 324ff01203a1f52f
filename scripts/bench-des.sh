#!/usr/bin/env bash
# Measures IC_Encrypt against OpenSSL's DES where the library ships: x86-64 Linux (the linux
# preset), i386 Linux (the cipher built as the 32-bit DLL builds it, -O2 for a Pentium Pro,
# not position-independent, against the i386 libcrypto) and the 32-bit DLL itself under Wine
# (no OpenSSL there: our times alone). Writes des.md and the raw rounds (des-*.tsv) into the
# output folder. Not run in CI. Installs what it needs first.
# Usage: scripts/bench-des.sh [OUTPUT_FOLDER]   (default bench/results)
# Environment: DES_BENCH_CPU=n pins every run to processor n (default: the last one);
# DES_BENCH_ARGS="--rounds 31 ..." passes options on to des_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-bench/results}
mkdir -p "$out"
cpu=${DES_BENCH_CPU:-$(($(nproc) - 1))}
read -r -a args <<<"${DES_BENCH_ARGS:---rounds 31 --sample-ms 1 --cold-calls 15}"

bash scripts/install-deps.sh bench
bash scripts/install-deps.sh all

cmake --preset linux >/dev/null
cmake --build --preset linux --target des_bench

mkdir -p build/i386
g++ -m32 -march=pentiumpro -O2 -DNDEBUG -std=c++20 -fno-pie -no-pie \
  -Wall -Wextra -Wpedantic -Wshadow -Werror -Iinclude -Isrc/link -I. \
  bench/des_bench.cpp exports/des.cpp src/cipher/des.cpp -o build/i386/des_bench -L/usr/lib/i386-linux-gnu -lcrypto

cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 --target zelmar32
mkdir -p build/win32/des-bench
cp build/win32/ZELMAR32.dll build/win32/des-bench/
i686-w64-mingw32-g++-posix -O2 -DNDEBUG -std=c++20 -DZELMAR_DES_BENCH_ALONE \
  -Wall -Wextra -Wpedantic -Wshadow -Werror -Iinclude bench/des_bench.cpp \
  -Lbuild/win32 -lZELMAR32 -static -static-libgcc -static-libstdc++ \
  -o build/win32/des-bench/des_bench.exe

run() {
  local name=$1
  shift
  echo "== $name" >&2
  taskset -c "$cpu" "$@" "${args[@]}" --tsv "$out/des-$name.tsv"
}

x64=$(run x86-64 build/linux/bench/des_bench)
i386=$(run i386 build/i386/des_bench)
wine=$(run wine-i686 bash scripts/wine-run.sh build/win32/des-bench/des_bench.exe | tr -d '\r')
WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -k >/dev/null 2>&1 || true

{
  echo "# DES against OpenSSL"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -sr), $(grep -m1 'model name' /proc/cpuinfo |
    cut -d: -f2 | sed 's/^ //'), $(nproc) processors, pinned to processor $cpu; load" \
    "average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo
  echo "Command: \`DES_BENCH_CPU=$cpu DES_BENCH_ARGS=\"${args[*]}\" scripts/bench-des.sh\`"
  echo "(OpenSSL $(openssl version 2>/dev/null | cut -d' ' -f2), the library's DES call"
  echo "with a new key on every call; ratio = OpenSSL's time / ours, per round.)"
  section() {
    printf '\n## %s\n\n```\n%s\n```\n' "$1" "$2"
  }
  section "x86-64 Linux" "$x64"
  section "i386 Linux, the cipher built as the 32-bit DLL builds it" "$i386"
  section "The 32-bit DLL under Wine (no OpenSSL there)" "$wine"
} >"$out/des.md"
echo "wrote $out/des.md and $out/des-*.tsv"
cat "$out/des.md"
