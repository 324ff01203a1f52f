#!/usr/bin/env bash
# Installs the Debian packages the build and tests need; skips what is already there.
# Usage: install-deps.sh [linux|all|bench]   (linux: the library, tools and demo; all: also
# the Windows cross build and Wine; bench: linux, gnuplot for scripts/bench-line.sh's chart and
# the i386 toolchain and libcrypto for scripts/bench-des.sh's 32-bit build)
set -euo pipefail
want=${1:-all}

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

linux_pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
  libbenchmark-dev libcli11-dev libfmt-dev nlohmann-json3-dev libssl-dev
  clang-14 libclang-rt-14-dev clang-format-14 dpkg-dev lintian file groff-base bash-completion
  python3 python3-pytest python3-setuptools python3-pip python3-wheel python3-venv python3-mypy
  devscripts
  ser2net doxygen man-db pcscd libpcsclite-dev pcsc-tools python3-pyscard)
windows_pkgs=(g++-mingw-w64-i686 gcc-mingw-w64-i686 g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64
  binutils-mingw-w64-i686 wine wine32:i386 wine64 python3 llvm-14 lld-14 unzip)
bench_pkgs=(gnuplot-nox g++-multilib libssl-dev:i386)

missing() {
  local p out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || out+=("$p")
  done
  echo "${out[@]:-}"
}

pkgs=("${linux_pkgs[@]}")
if [ "$want" = bench ]; then pkgs+=("${bench_pkgs[@]}"); fi
if [ "$want" = all ] || [ "$want" = bench ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
    updated=
  fi
fi
if [ "$want" = all ]; then pkgs+=("${windows_pkgs[@]}"); fi

need=$(missing "${pkgs[@]}")
if [ -n "$need" ]; then
  echo "installing: $need"
  "${sudo_cmd[@]}" apt-get update -qq
  # shellcheck disable=SC2086
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends $need >/dev/null
fi
