#!/usr/bin/env bash
# The fault-injection soak for as long as asked: the card call mix against the software
# reader over a faulty line, in virtual time, with every invariant checked after every call.
# Prints the report table at the end; exits non-zero when an invariant broke.
# Usage: soak.sh [--seconds N] [--seed S] [--threads T] [--card NAME]... (every card by default)
#   --seconds: real time to run (default 60); --seed: the first seed (default 1); --threads T:
#   T runs of every card, with seeds S to S+T-1. Every run has a thread of its own and lasts
#   the whole time. The same seed and --ops replays a run.
set -euo pipefail
cd "$(dirname "$0")/.."
args=("$@")
if [[ " ${args[*]} " != *" --seconds "* && " ${args[*]} " != *" --ops "* ]]; then args+=(--seconds 60); fi
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target zelmar-soak >/dev/null
exec build/linux/soak/zelmar-soak "${args[@]}"
