#!/usr/bin/env bash
# The Windows zip as a developer gets it: what it holds (the tool, README.txt, the example
# program and the HTML reference among it), a stripped DLL that still carries
# "IC_FUNCTIONS", a program linked against each import library (and against one that dlltool
# makes from the shipped .def) running under Wine, the CMake package, and the README's
# example linked MSVC-style (clang for the msvc target, lld-link with its default flags) and
# run under Wine against the software reader.
# Usage: check-zip.sh BUILD_DIR CC CONSUMER_SOURCE WINE_RUN SOURCE_DIR POINTER_SIZE READER
set -euo pipefail
build=$1 cc=$2 consumer=$3 wine_run=$4 source=$5 pointer_size=$6 reader=$7
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-zip: $*" >&2; exit 1; }
export WINEPREFIX="$build/wineprefix"

(cd "$build" && cpack -B "$scratch/out" >/dev/null)
zip=$(ls "$scratch"/out/zelmar32-*.zip)
(cd "$scratch" && unzip -q "$zip")
root=$(ls -d "$scratch"/zelmar32-*/)

expected="CHANGELOG.md LICENSE README.txt bin/ZELMAR32.dll bin/zelmar.exe example/read_card.c"
expected+=" include/zelmar32.h lib/ZELMAR32.def lib/ZELMAR32.lib"
expected+=" lib/cmake/zelmar32/zelmar32Config.cmake lib/cmake/zelmar32/zelmar32ConfigVersion.cmake"
expected+=" lib/libZELMAR32.dll.a"
actual=$(cd "$root" && find . -type f -not -path './doc/html/*' | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
[ "$actual" = "$expected" ] || fail "zip holds: $actual; expected: $expected"
# The API reference in HTML: its start page, and every call on its group's page.
[ -f "$root/doc/html/index.html" ] || fail "the zip has no doc/html/index.html"
grep -q 'IC_InitCommDevice' "$root/doc/html/group__zelmar__ports.html" ||
  fail "the zip's HTML reference does not document IC_InitCommDevice"

# Stripped: no debug sections, the description text kept.
dll=$root/bin/ZELMAR32.dll
if objdump -h "$dll" | grep -q '\.debug_'; then fail "the zip's DLL carries debug sections"; fi
grep -q IC_FUNCTIONS "$dll" || fail "the stripped DLL lost IC_FUNCTIONS"
[ -f "$build/ZELMAR32.dll.debug" ] || fail "no ZELMAR32.dll.debug beside the build"
echo "ZELMAR32.dll: $(stat -c %s "$build/ZELMAR32.dll") bytes built, $(stat -c %s "$dll") in the zip"

# Link once with each import library, and once with one made from the shipped .def; the DLL
# sits beside the program, as a user ships it.
machine=i386
[ "$pointer_size" = 8 ] && machine=i386:x86-64
dlltool=$(dirname "$cc")/$(basename "$cc" | sed 's/-gcc.*$/-dlltool/')
"$dlltool" -m "$machine" -k -d "$root/lib/ZELMAR32.def" -D ZELMAR32.dll -l "$scratch/from-def.a"
for lib in "$root/lib/libZELMAR32.dll.a" "$root/lib/ZELMAR32.lib" "$scratch/from-def.a"; do
  dir="$scratch/run-$(basename "$lib")"
  mkdir -p "$dir"
  cp "$dll" "$dir/"
  "$cc" -o "$dir/consumer.exe" "$consumer" -I"$root/include" "$lib"
  bash "$wine_run" "$dir/consumer.exe"
done

# The CMake package, found by a MinGW project.
toolchain=$source/cmake/mingw-x86_64.cmake
[ "$pointer_size" = 4 ] && toolchain=$source/cmake/mingw-i686.cmake
cmake -S "$source/tests/install/consumer" -B "$scratch/cmake-consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$scratch/cmake-consumer" >/dev/null
cp "$dll" "$scratch/cmake-consumer/"
bash "$wine_run" "$scratch/cmake-consumer/consumer.exe"

# MSVC-style: the example needs only kernel32 and ZELMAR32.lib (no C run-time is at hand);
# lld-link runs with its defaults, /SAFESEH included on 32-bit.
if ! command -v clang-14 >/dev/null || ! command -v lld-link-14 >/dev/null; then
  echo "check-zip: clang-14 and lld-link-14 are needed for the MSVC-style link" >&2; exit 1
fi
[ -x "$reader" ] || { echo "no reader program at $reader: build the linux preset first"; exit 77; }
msvc=$scratch/msvc
mkdir -p "$msvc"
if [ "$pointer_size" = 4 ]; then
  target=i686-pc-windows-msvc kernel32="GetStdHandle@4 WriteFile@20 ExitProcess@4"
else
  target=x86_64-pc-windows-msvc kernel32="GetStdHandle WriteFile ExitProcess"
fi
{ echo "LIBRARY KERNEL32.dll"; echo EXPORTS; for f in $kernel32; do echo "$f"; done; } >"$msvc/kernel32.def"
llvm-dlltool-14 -m "$machine" -k -d "$msvc/kernel32.def" -l "$msvc/kernel32.lib"
clang-14 --target=$target -O2 -ffreestanding -fno-builtin -Werror -I"$root/include" \
  -c "$source/tests/package/msvc_example.c" -o "$msvc/example.obj"
lld-link-14 /out:"$msvc/example.exe" /entry:start /subsystem:console "$msvc/example.obj" \
  "$root/lib/ZELMAR32.lib" "$msvc/kernel32.lib"
cp "$dll" "$msvc/"
out=$(bash "$source/scripts/wine-far-end.sh" --com 5 -- "$reader" --card sle4442 -- "$msvc/example.exe" 2>/dev/null) ||
  fail "the MSVC-linked example failed: $out"
grep -q "^FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF" <<<"$out" && grep -q "^result 0" <<<"$out" ||
  fail "the MSVC-linked example printed: $out"
echo "MSVC-style link ($target, lld-link defaults) ran: $(tr '\n' ' ' <<<"$out")"

# README.txt in lines Notepad shows, naming the first steps; the example program from the zip,
# built with MinGW, and the zip's zelmar.exe, each against the software reader on COM5.
grep -q 'zelmar ports' "$root/README.txt" || fail "README.txt names no 'zelmar ports' step"
if grep -qv $'\r$' "$root/README.txt"; then fail "README.txt has lines without CR LF"; fi
example=$scratch/example
mkdir -p "$example"
"$cc" -Wall -Werror -o "$example/read_card.exe" "$root/example/read_card.c" -I"$root/include" \
  "$root/lib/libZELMAR32.dll.a"
cp "$dll" "$example/"
out=$(bash "$source/scripts/wine-far-end.sh" --com 5 -- "$reader" --card sle4442 -- "$example/read_card.exe" COM5 2>/dev/null | tr -d '\r') ||
  fail "the example program failed: $out"
grep -q "^FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF" <<<"$out" && grep -q "^result 0" <<<"$out" ||
  fail "the example program printed: $out"
echo "example/read_card.c from the zip ran: $(tr '\n' ' ' <<<"$out")"
# Without a port it opens nothing and says what to give.
usage_rc=0
usage=$(bash "$source/scripts/wine-run.sh" "$example/read_card.exe" 2>&1 | tr -d '\r') || usage_rc=$?
[ "$usage_rc" = 2 ] && grep -q "usage: .*PORT  (COM3 on Windows" <<<"$usage" ||
  fail "the example without a port exited $usage_rc and printed: $usage"
out=$(bash "$source/scripts/wine-far-end.sh" --com 5 -- "$reader" --card sle4442 -- \
  "$root/bin/zelmar.exe" --port COM5 --card sle4442 --json read 0 16 2>/dev/null | tr -d '\r') ||
  fail "the zip's zelmar.exe failed: $out"
grep -q '"data": "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"' <<<"$out" || fail "the zip's zelmar.exe printed: $out"
echo "bin/zelmar.exe from the zip read the card"
