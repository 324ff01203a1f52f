#!/usr/bin/env bash
# The DLL loaded, left with a name lookup running, and unloaded, under Wine with a name server
# that never answers. Usage: wine-unload.sh DLL_LOAD_TESTS_EXE; skipped (77) without root.
set -euo pipefail
exe=$1
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
bash "$scripts/with-silent-name-server.sh" true >/dev/null || exit $?
bash "$scripts/wine-run.sh" --prefix "$exe" >/dev/null  # the prefix made outside the namespace
ZELMAR_SILENT_NAME_SERVER=1 exec bash "$scripts/with-silent-name-server.sh" \
  --resolver-options "options timeout:7 attempts:1" \
  bash "$scripts/wine-run.sh" "$exe" --gtest_filter='DllUnload.*'
