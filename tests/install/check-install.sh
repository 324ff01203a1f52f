#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds a consumer against it, once with
# find_package and once with pkg-config; the installed tool runs by its RUNPATH. Then does the
# same for a library-only static build with a Debian multiarch libdir (the .pc file one level
# deeper), configured so that any test or tool dependency it still looked for would fail.
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$source/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

consume() {  # prefix libdir-relative-to-prefix [--static]
  local prefix=$1 libdir=$2 static=${3:-} tag
  tag=$(basename "$prefix")
  cmake -S "$source/consumer" -B "$scratch/cmake-$tag" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$scratch/cmake-$tag" >/dev/null
  LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/cmake-$tag/consumer"

  local pcdir
  pcdir=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --variable=libdir zelmar32)
  [ "$(cd "$pcdir" && pwd)" = "$(cd "$prefix/$libdir" && pwd)" ] ||
    { echo "pkg-config libdir $pcdir is not $prefix/$libdir"; exit 1; }
  # shellcheck disable=SC2046
  cc -o "$scratch/pc-consumer-$tag" "$source/consumer/main.c" \
    $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config $static --cflags --libs zelmar32)
  LD_LIBRARY_PATH="$pcdir" "$scratch/pc-consumer-$tag"
  if [ -n "$static" ]; then
    for program in "$scratch/cmake-$tag/consumer" "$scratch/pc-consumer-$tag"; do
      if readelf -d "$program" | grep -q 'NEEDED.*zelmar'; then
        echo "$program needs a shared libzelmar32"; exit 1
      fi
    done
  fi
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
consume "$scratch/prefix" "${libdir:-lib}"
# Outside the system's library folders the tool finds its library by RUNPATH.
if [ -x "$scratch/prefix/bin/zelmar" ]; then
  readelf -d "$scratch/prefix/bin/zelmar" | grep -q 'RUNPATH.*\$ORIGIN/../'"${libdir:-lib}" ||
    { echo "bin/zelmar has no RUNPATH to its library"; exit 1; }
  env -u LD_LIBRARY_PATH "$scratch/prefix/bin/zelmar" --version >/dev/null
fi

multi=lib/x86_64-linux-gnu
no_finds=()
for package in GTest CLI11 nlohmann_json fmt benchmark OpenSSL Threads; do
  no_finds+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done
cmake -S "$project" -B "$scratch/multi" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_LIBDIR=$multi -DBUILD_TESTING=OFF -DZELMAR_TOOLS=OFF -DBUILD_SHARED_LIBS=OFF \
  "${no_finds[@]}" >/dev/null
cmake --build "$scratch/multi" >/dev/null
cmake --install "$scratch/multi" --prefix "$scratch/multi-prefix" >/dev/null
[ -f "$scratch/multi-prefix/$multi/libzelmar32.a" ] || { echo "no static libzelmar32.a installed"; exit 1; }
consume "$scratch/multi-prefix" $multi --static
