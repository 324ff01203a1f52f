#!/usr/bin/env bash
# What users run, run as an ordinary user: the demo to its end (scripts/demo.sh), the
# end-to-end, tool and Python tests and the guide's examples against the software reader, and
# opens of one software reader one after another, also after a client died holding it.
#
# As an ordinary user it runs in this tree. As root (CI) it runs as the user zelmar-user
# (made here when missing): root opens an exclusive terminal where nobody else may, which is
# how a port left exclusive once went unseen. That user may not be able to read this tree (a
# clone under /root), so the tree is copied to a scratch folder the user owns and built there.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  user=zelmar-user
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$user"
  fi
  scratch=$(mktemp -d /tmp/zelmar-user.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  mkdir "$scratch/src" "$scratch/home"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # The working tree as it is: tracked files (less any deleted) and new ones not ignored.
    git ls-files -z --cached --others --exclude-standard |
      tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$scratch/src"
  else
    tar --exclude=./build -cf - . | tar -xf - -C "$scratch/src"
  fi
  chown -R "$user:$user" "$scratch"
  echo "==> as the ordinary user $user, in $scratch/src"
  # Root stays only for what needs it: the packages are installed already (install-deps.sh).
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i PATH="$PATH" HOME="$scratch/home" USER="$user" LANG=C.UTF-8 TMPDIR=/tmp \
    bash "$scratch/src/scripts/test-as-user.sh"
  exit 0
fi

echo "==> as $(id -un) (uid $(id -u))"
jobs=$(nproc)
bash scripts/demo.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs" -R '^(e2e_tests|memory_e2e_.*|tool_demo|tool_tests|python_.*|posix_tests|guide_.*)$'
bash scripts/check-reopen.sh build/linux
