#!/usr/bin/env bash
# The main job: builds the library, the tool and the software reader (nothing else), then
# runs the demo against the software reader (no hardware needed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh linux
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target zelmar zelmar-reader
exec build/linux/tools/zelmar demo "$@"
