#!/usr/bin/env bash
# The main job: builds the library, the tool and the software reader, then runs the demo
# against the built-in software reader (no hardware needed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh linux
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"
if [ -x build/linux/tools/zelmar ]; then
  exec build/linux/tools/zelmar demo "$@"
fi
echo "The library's exports (build/linux/libzelmar32.so):"
nm -D --defined-only build/linux/libzelmar32.so | awk '{print "  " $3}'
