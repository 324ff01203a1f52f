#!/usr/bin/env bash
# Makes the package's wheel, carrying LIBRARY (its debug sections stripped), into OUT; with
# --sdist also the sdist. Built offline from a copy of this folder, so the source tree gets no
# build leftovers.
# Usage: make-dist.sh PYTHON LIBRARY STRIP OUT [--sdist]
set -euo pipefail
python=$1 library=$2 strip=$3 out=$4 sdist=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/python" "$out"
(cd "$here" && tar -c --exclude=__pycache__ --exclude='*.egg-info' --exclude=build \
  --exclude=zelmar32/_generated.py --exclude=dist . | tar -x -C "$scratch/python")
"$strip" --strip-debug -o "$scratch/library" "$library"
rm -f "$out"/zelmar32-*.whl "$out"/zelmar32-*.tar.gz
export ZELMAR32_PROJECT_DIR="$here/.."
cd "$scratch/python"
ZELMAR32_BUNDLE_LIBRARY="$scratch/library" "$python" -m pip wheel --quiet --no-index --no-deps \
  --no-build-isolation --disable-pip-version-check -w "$out" .
if [ "$sdist" = --sdist ]; then
  "$python" -c 'import sys, setuptools.build_meta as b; b.build_sdist(sys.argv[1])' "$out" >/dev/null
fi
