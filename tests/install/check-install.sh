#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds a consumer against it, once with
# find_package and once with pkg-config; then does the same for a tree configured with a
# Debian multiarch libdir, where the .pc file sits one level deeper.
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$source/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

consume() {  # prefix libdir-relative-to-prefix
  local prefix=$1 libdir=$2 tag
  tag=$(basename "$libdir")
  cmake -S "$source/consumer" -B "$scratch/cmake-$tag" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$scratch/cmake-$tag" >/dev/null
  LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/cmake-$tag/consumer"

  local pcdir
  pcdir=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --variable=libdir zelmar32)
  [ "$(cd "$pcdir" && pwd)" = "$(cd "$prefix/$libdir" && pwd)" ] ||
    { echo "pkg-config libdir $pcdir is not $prefix/$libdir"; exit 1; }
  # shellcheck disable=SC2046
  cc -o "$scratch/pc-consumer-$tag" "$source/consumer/main.c" \
    $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs zelmar32)
  LD_LIBRARY_PATH="$pcdir" "$scratch/pc-consumer-$tag"
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
consume "$scratch/prefix" "${libdir:-lib}"

multi=lib/x86_64-linux-gnu
cmake -S "$project" -B "$scratch/multi" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_LIBDIR=$multi -DZELMAR_TESTS=OFF -DZELMAR_TOOLS=OFF -DZELMAR_BENCH=OFF >/dev/null
cmake --build "$scratch/multi" --target zelmar32 >/dev/null
cmake --install "$scratch/multi" --prefix "$scratch/multi-prefix" >/dev/null
consume "$scratch/multi-prefix" $multi
