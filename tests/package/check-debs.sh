#!/usr/bin/env bash
# The Debian packages of a build tree, as a user gets them: made with CPack, checked by
# lintian (no errors), unpacked into a scratch root; then the README's example is built
# against that root with pkg-config and run against the packaged software reader.
# Usage: check-debs.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
reader_pid=
cleanup() {
  if [ -n "$reader_pid" ]; then kill "$reader_pid" 2>/dev/null || true; wait "$reader_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "check-debs: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
version=$(sed -n 's/^#define ZELMAR32_VERSION_STRING "\(.*\)"/\1/p' "$source/include/zelmar32.h")
arch=$(dpkg --print-architecture)
deb() { echo "$scratch/out/${1}_${version}_${arch}.deb"; }
for p in libzelmar32-0 libzelmar32-dev zelmar-tools; do
  [ -f "$(deb $p)" ] || fail "no package $p $version: $(ls "$scratch/out")"
done

# Dependencies: the tools and the headers need the library's package; dpkg-shlibdeps found
# the C and C++ run-times.
dpkg-deb -f "$(deb libzelmar32-dev)" Depends | grep -q "libzelmar32-0 (= $version)" ||
  fail "libzelmar32-dev does not depend on libzelmar32-0 $version"
tools_depends=$(dpkg-deb -f "$(deb zelmar-tools)" Depends)
for d in libzelmar32-0 libc6 libstdc++6; do
  grep -q "$d" <<<"$tools_depends" || fail "zelmar-tools does not depend on $d: $tools_depends"
done
dpkg-deb -f "$(deb libzelmar32-0)" Depends | grep -q libc6 || fail "libzelmar32-0 has no libc6 dependency"

# lintian: errors fail, warnings are shown.
lintian --fail-on error "$scratch"/out/*.deb 2>/dev/null || fail "lintian reports errors"

root=$scratch/root
for p in libzelmar32-0 libzelmar32-dev zelmar-tools; do dpkg-deb -x "$(deb $p)" "$root"; done
expected="usr/bin/zelmar usr/bin/zelmar-reader usr/include/zelmar32.h usr/lib/libzelmar32.a
usr/lib/libzelmar32.so usr/lib/libzelmar32.so.0 usr/lib/pkgconfig/zelmar32.pc
usr/lib/cmake/zelmar32/zelmar32Config.cmake usr/share/man/man1/zelmar.1.gz
usr/share/man/man1/zelmar-reader.1.gz usr/share/bash-completion/completions/zelmar
usr/share/doc/libzelmar32-0/copyright usr/share/doc/libzelmar32-dev/copyright
usr/share/doc/zelmar-tools/copyright usr/share/man/man3/zelmar32.3.gz
usr/share/man/man3/IC_Read.3.gz usr/share/man/man3/zelmar_memory.3.gz"
for f in $expected; do [ -e "$root/$f" ] || fail "the packages lack /$f"; done
cmp -s "$root/usr/share/doc/zelmar-tools/copyright" "$source/LICENSE" || fail "copyright is not the LICENSE"
# Under /usr the tool needs no RUNPATH, and pkg-config names nothing but the library.
if readelf -d "$root/usr/bin/zelmar" | grep -Eq 'RUNPATH|RPATH'; then
  fail "/usr/bin/zelmar carries $(readelf -d "$root/usr/bin/zelmar" | grep -E 'RUNPATH|RPATH')"
fi
flags=$(PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" pkg-config --cflags --libs zelmar32)
[ "$(echo $flags)" = "-lzelmar32" ] || fail "pkg-config under /usr gives '$flags'"

# The -dev package's man pages: one per export, each leading to its group's page.
for name in $(awk '!/^#/ && NF { print $2 }' "$source/exports/exports.txt"); do
  [ -e "$root/usr/share/man/man3/$name.3.gz" ] || fail "libzelmar32-dev has no man page for $name"
done
MANPATH="$root/usr/share/man" MANWIDTH=100 man -P cat IC_Read 2>/dev/null | grep -q "Reads count bytes from address" ||
  fail "man IC_Read does not show IC_Read's documentation"

# The README's example program, built against the unpacked root.
awk '/^```c$/ { grab = 1; text = ""; next } /^```$/ { if (grab && text ~ /IC_InitCommDevice/) { printf "%s", text; exit } grab = 0 }
     grab { text = text $0 "\n" }' "$source/README.md" >"$scratch/read_card.c"
[ -s "$scratch/read_card.c" ] || fail "no example program in the README"
# shellcheck disable=SC2046
cc -Wall -Werror -o "$scratch/read_card" "$scratch/read_card.c" \
  $(PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" pkg-config --define-variable=prefix="$root/usr" --cflags --libs zelmar32)

# Run as the README says: the reader in the background with --link, the example on the link.
export LD_LIBRARY_PATH="$root/usr/lib"
"$root/usr/bin/zelmar-reader" --card sle4442 --link "$scratch/ttyZELMAR" >/dev/null 2>&1 &
reader_pid=$!
for _ in $(seq 100); do [ -e "$scratch/ttyZELMAR" ] && break; sleep 0.05; done
[ -e "$scratch/ttyZELMAR" ] || fail "the packaged zelmar-reader made no link"
out=$("$scratch/read_card" "$scratch/ttyZELMAR") || fail "the example failed: $out"
grep -q "^FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF" <<<"$out" && grep -q "^result 0$" <<<"$out" ||
  fail "the example printed: $out"
# The packaged tool against the same reader.
"$root/usr/bin/zelmar" --device "$scratch/ttyZELMAR" status | grep -q "a card is inserted" ||
  fail "the packaged zelmar does not see the card"
[ "$("$root/usr/bin/zelmar" --version)" = "zelmar $version" ] || fail "zelmar --version"
echo "packages: $(cd "$scratch/out" && ls ./*.deb | tr '\n' ' ')"
