#!/usr/bin/env bash
# Usage: check-zip.sh BUILD_DIR CC CONSUMER_SOURCE WINE_RUN
set -euo pipefail
build=$1 cc=$2 consumer=$3 wine_run=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -B "$scratch/out" >/dev/null)
zip=$(ls "$scratch"/out/zelmar32-*.zip)
(cd "$scratch" && unzip -q "$zip")
root=$(ls -d "$scratch"/zelmar32-*/)

expected="bin/ZELMAR32.dll include/zelmar32.h lib/ZELMAR32.def lib/ZELMAR32.lib lib/libZELMAR32.dll.a"
actual=$(cd "$root" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "zip holds: $actual"; echo "expected:  $expected"; exit 1
fi

# Link once with each import library; the DLL sits beside the program, as a user ships it.
for lib in libZELMAR32.dll.a ZELMAR32.lib; do
  dir="$scratch/run-$lib"
  mkdir -p "$dir"
  cp "$root/bin/ZELMAR32.dll" "$dir/"
  "$cc" -o "$dir/consumer.exe" "$consumer" -I"$root/include" "$root/lib/$lib"
  WINEPREFIX="$build/wineprefix" bash "$wine_run" "$dir/consumer.exe"
done
