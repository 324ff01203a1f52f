#!/usr/bin/env bash
# Checks that the C and C++ lines a branch changes are in the house style (.clang-format):
# the lines changed since BASE, committed or not. Lines the branch does not touch are not
# checked, so a change never has to reformat what it did not write.
# Usage: check-format.sh [BASE]   (default: where the branch left main; without a main branch,
# nothing is checked and it says so)
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-}
if [ -z "$base" ]; then
  for ref in main origin/main; do
    if git rev-parse -q --verify "$ref^{commit}" >/dev/null; then
      base=$(git merge-base HEAD "$ref")
      break
    fi
  done
fi
if [ -z "$base" ]; then
  echo "check-format: no main branch to compare with: nothing checked"
  exit 0
fi
diff_tool=$(command -v clang-format-diff-14 || command -v clang-format-diff || true)
format_tool=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$diff_tool" ] || [ -z "$format_tool" ]; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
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
