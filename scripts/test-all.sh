#!/usr/bin/env bash
# Builds everything (Linux library, tools, 32-bit and 64-bit Windows DLLs) and runs every test:
# the Linux tests, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the tests of both Windows builds under Wine, the concurrency tests under ThreadSanitizer, then
# each fuzz target for a short time. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh all
# Every C and C++ file in the house style (.clang-format).
bash scripts/check-format.sh

jobs=$(nproc)
run_preset() {
  echo "==> $1"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
}

run_preset linux
# What users run (the demo, the end-to-end, tool and Python tests, one reader opened again and
# again) as an ordinary user: CI runs as root, which passes checks that stop everyone else.
if [ "$(id -u)" -eq 0 ]; then
  bash scripts/test-as-user.sh
else
  bash scripts/check-reopen.sh build/linux
fi
run_preset linux-asan
run_preset windows-i686
run_preset windows-x64
# The concurrency tests under ThreadSanitizer.
echo "==> linux-tsan"
# The whole preset is built, so that it keeps building (some 40 s on two cores, 8 s of them the
# concurrency tests); the preset's tests are the concurrency ones.
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j "$jobs"
ctest --preset linux-tsan -j "$jobs"
# Each fuzz target for a short fixed time under ASan, UBSan and the integer checks.
bash scripts/fuzz.sh --seconds "${ZELMAR_FUZZ_SECONDS:-20}" --seed 1
echo "==> all presets passed"
