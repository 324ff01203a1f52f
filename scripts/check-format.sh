#!/usr/bin/env bash
# Checks the C and C++ sources against the house style (.clang-format).
# Usage: check-format.sh          every C and C++ file git tracks (what CI runs)
#        check-format.sh BASE     only the lines changed since BASE, committed or not, for a
#                                 branch that touches files formatted otherwise
set -euo pipefail
cd "$(dirname "$0")/.."
diff_tool=$(command -v clang-format-diff-14 || command -v clang-format-diff || true)
format_tool=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$diff_tool" ] || [ -z "$format_tool" ]; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
base=${1:-}
if [ -z "$base" ]; then
  if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "check-format: not a git checkout: nothing checked"
    exit 0
  fi
  mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cpp' '*.h' ':!fuzz/corpus')
  if ! out=$("$format_tool" --dry-run --Werror "${files[@]}" 2>&1); then
    printf '%s\n' "$out" | head -60
    echo "check-format: the files above are not in the house style; to apply it:" \
      "clang-format-14 -i FILE" >&2
    exit 1
  fi
  echo "check-format: ${#files[@]} files in the house style"
  exit 0
fi
# Renames are followed (-M): a file moved with few changes counts only those lines.
out=$(git diff -M -U0 --no-color "$base" -- '*.c' '*.cpp' '*.h' |
  "$diff_tool" -p1 -binary "$format_tool")
if [ -z "$out" ]; then
  echo "check-format: the lines changed since ${base:0:12} are in the house style"
  exit 0
fi
printf '%s\n' "$out"
echo "check-format: the changed lines above are not in the house style; to apply it:" \
  "git diff -M -U0 ${base:0:12} | clang-format-diff-14 -p1 -i" >&2
exit 1
