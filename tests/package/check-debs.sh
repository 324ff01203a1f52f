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
deb() {  # the package file; python3-zelmar32 is for every architecture
  if [ "$1" = python3-zelmar32 ]; then echo "$scratch/out/${1}_${version}_all.deb"; else echo "$scratch/out/${1}_${version}_${arch}.deb"; fi
}
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
packages="libzelmar32-0 libzelmar32-dev zelmar-tools python3-zelmar32"
for p in $packages; do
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
[ "$(grep -o 'libzelmar32-0 ' <<<"$tools_depends" | wc -l)" = 1 ] ||
  fail "zelmar-tools names libzelmar32-0 more than once: $tools_depends"
dpkg-deb -f "$(deb python3-zelmar32)" Depends | grep -q "libzelmar32-0 (= $version)" ||
  fail "python3-zelmar32 does not depend on libzelmar32-0 $version"
# In the multiarch folder the library's packages of several architectures go side by side.
if [ "$libdir" = "lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" ]; then
  [ "$(dpkg-deb -f "$(deb libzelmar32-0)" Multi-Arch)" = same ] || fail "libzelmar32-0 is not Multi-Arch: same"
fi
# The debug symbols in -dbgsym packages, by build id, for the library and the tools (a
# build with debug information; a Release build has none to give).
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
case $build_type in RelWithDebInfo | Debug) with_symbols="libzelmar32-0 zelmar-tools" ;; *) with_symbols= ;; esac
for p in $with_symbols; do
  dbgsym=$scratch/out/${p}-dbgsym_${version}_${arch}.ddeb
  [ -f "$dbgsym" ] || fail "no $p-dbgsym package: $(ls "$scratch/out")"
  dpkg-deb -c "$dbgsym" >"$scratch/dbgsym-files"
  grep -q '/usr/lib/debug/.build-id/.*\.debug$' "$scratch/dbgsym-files" || fail "$p-dbgsym holds no debug file"
done
dpkg-deb -f "$(deb libzelmar32-0)" Depends | grep -q libc6 || fail "libzelmar32-0 has no libc6 dependency"

# The PC/SC driver's package, when the build has the driver: the driver where pcscd's serial
# drivers live, the library inside it (no dependency on libzelmar32-0), a commented template
# as a conffile, pcscd restarted on install and removal.
if [ -f "$build/pcsc/libzelmar_pcsc.so" ]; then
  pcsc=$(deb zelmar32-pcsc)
  [ -f "$pcsc" ] || fail "no package zelmar32-pcsc $version"
  pcsc_depends=$(dpkg-deb -f "$pcsc" Depends)
  grep -q "pcscd" <<<"$pcsc_depends" || fail "zelmar32-pcsc does not depend on pcscd: $pcsc_depends"
  grep -q "./usr/lib/pcsc/drivers/serial/libzelmar_pcsc.so$" <<<"$(dpkg-deb -c "$pcsc")" ||
    fail "zelmar32-pcsc has no /usr/lib/pcsc/drivers/serial/libzelmar_pcsc.so"
  control=$scratch/pcsc-control
  dpkg-deb -e "$pcsc" "$control"
  grep -qx /etc/reader.conf.d/zelmar32-pcsc "$control/conffiles" || fail "the template is no conffile"
  for script in postinst postrm; do
    grep -q "invoke-rc.d pcscd restart" "$control/$script" || fail "zelmar32-pcsc's $script does not restart pcscd"
  done
  template=$(dpkg-deb --fsys-tarfile "$pcsc" | tar -xO ./etc/reader.conf.d/zelmar32-pcsc)
  [ -n "$template" ] || fail "no template in /etc/reader.conf.d"
  if grep -v '^#' <<<"$template" | grep -q .; then fail "the template in /etc/reader.conf.d is not all comments"; fi
  lintian --fail-on error,warning "$pcsc" 2>/dev/null || fail "lintian: $(lintian "$pcsc" 2>/dev/null)"
fi

# lintian: errors fail, warnings are shown.
lintian --fail-on error "$scratch"/out/*.deb 2>/dev/null || fail "lintian reports errors"

root=$scratch/root
for p in $packages; do dpkg-deb -x "$(deb $p)" "$root"; done
lib=usr/$libdir
expected="usr/bin/zelmar usr/bin/zelmar-reader usr/include/zelmar32.h $lib/libzelmar32.a
$lib/libzelmar32.so $lib/libzelmar32.so.0 $lib/pkgconfig/zelmar32.pc
$lib/cmake/zelmar32/zelmar32Config.cmake usr/share/man/man1/zelmar.1.gz
usr/lib/python3/dist-packages/zelmar32/__init__.py usr/lib/python3/dist-packages/zelmar32/_generated.py
usr/share/doc/python3-zelmar32/copyright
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
# The hardening flags of Debian's packages (hardening-check, from devscripts).
hardening-check --quiet --nocfprotection "$root/$lib/libzelmar32.so.$version" "$root/usr/bin/zelmar" \
  "$root/usr/bin/zelmar-reader" || fail "hardening-check: $(hardening-check --nocfprotection "$root/$lib/libzelmar32.so.$version" "$root/usr/bin/zelmar" "$root/usr/bin/zelmar-reader")"
flags=$(PKG_CONFIG_PATH="$root/$lib/pkgconfig" pkg-config --cflags --libs zelmar32)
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
  $(PKG_CONFIG_PATH="$root/$lib/pkgconfig" pkg-config --define-variable=prefix="$root/usr" --cflags --libs zelmar32)
# Linked statically as the documentation says: libzelmar32.a, the C++ run-time from the system.
# shellcheck disable=SC2046
cc -Wall -Werror -o "$scratch/read_card_static" "$scratch/read_card.c" \
  $(PKG_CONFIG_PATH="$root/$lib/pkgconfig" pkg-config --define-variable=prefix="$root/usr" --cflags --libs-only-L zelmar32) \
  -Wl,-Bstatic -lzelmar32 -Wl,-Bdynamic -lstdc++ -lm
if readelf -d "$scratch/read_card_static" | grep -q 'NEEDED.*libzelmar32'; then
  fail "the static recipe still links libzelmar32.so"
fi

# Run as the README says: the reader in the background with --link, the example on the link.
export LD_LIBRARY_PATH="$root/$lib"
"$root/usr/bin/zelmar-reader" --card sle4442 --link "$scratch/ttyZELMAR" >/dev/null 2>&1 &
reader_pid=$!
for _ in $(seq 100); do [ -e "$scratch/ttyZELMAR" ] && break; sleep 0.05; done
[ -e "$scratch/ttyZELMAR" ] || fail "the packaged zelmar-reader made no link"
out=$("$scratch/read_card" "$scratch/ttyZELMAR") || fail "the example failed: $out"
grep -q "^FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF" <<<"$out" && grep -q "^result 0$" <<<"$out" ||
  fail "the example printed: $out"
static_out=$(env -u LD_LIBRARY_PATH "$scratch/read_card_static" "$scratch/ttyZELMAR") || fail "the static example failed: $static_out"
[ "$static_out" = "$out" ] || fail "the static example printed: $static_out"
# Debian's python3 with python3-zelmar32: the library through the system's loader.
py_out=$(env -u ZELMAR32_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import sys, zelmar32
with zelmar32.Reader(sys.argv[1]) as reader:
    print(zelmar32.__version__, zelmar32.library_version(), reader.read(0, 4).hex())' "$scratch/ttyZELMAR") ||
  fail "python3-zelmar32 failed: $py_out"
[ "$py_out" = "$version $version ffffffff" ] || fail "python3-zelmar32 printed: $py_out"
# The packaged tool against the same reader.
"$root/usr/bin/zelmar" --device "$scratch/ttyZELMAR" status | grep -q "a card is inserted" ||
  fail "the packaged zelmar does not see the card"
[ "$("$root/usr/bin/zelmar" --version)" = "zelmar $version" ] || fail "zelmar --version"
echo "packages: $(cd "$scratch/out" && ls ./*.deb | tr '\n' ' ')"
