#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds a consumer against it, once with
# find_package and once with pkg-config.
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null

cmake -S "$source/consumer" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
LD_LIBRARY_PATH="$scratch/prefix/lib" "$scratch/cmake/consumer"

export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig"
libdir=$(pkg-config --variable=libdir zelmar32)
# shellcheck disable=SC2046
cc -o "$scratch/pc-consumer" "$source/consumer/main.c" $(pkg-config --cflags --libs zelmar32)
LD_LIBRARY_PATH="$libdir" "$scratch/pc-consumer"
