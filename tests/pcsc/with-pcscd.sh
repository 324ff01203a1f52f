#!/usr/bin/env bash
# Runs the PC/SC test against the real pcscd in a mount namespace of its own: a private /run
# over the machine's, so the machine's pcscd and /run/pcscd are never touched. The test
# (pcscd_test.py, Debian's pyscard, so /usr/bin/python3) starts pcscd in the foreground
# with a configuration folder of its own and stops it by its PID.
#
#   with-pcscd.sh DRIVER READER_PROGRAM LIBRARY
#
# Exit 77 (skipped) without root, unshare, pcscd or pyscard.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: with-pcscd.sh DRIVER READER_PROGRAM LIBRARY" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
pcscd=$(PATH=$PATH:/usr/sbin:/sbin command -v pcscd) ||
  { echo "with-pcscd.sh: pcscd is not installed (scripts/install-deps.sh)" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "with-pcscd.sh: needs root for a mount namespace" >&2; exit 77; }
/usr/bin/python3 -c 'import smartcard' 2>/dev/null ||
  { echo "with-pcscd.sh: python3-pyscard is not installed" >&2; exit 77; }
unshare -m true 2>/dev/null || { echo "with-pcscd.sh: no mount namespace here" >&2; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/pcscd-test.XXXXXX")
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
# The mount is private to the namespace and goes with it.
unshare -m --propagation private -- /bin/sh -c \
  'mount -t tmpfs -o mode=755 tmpfs /run && exec /usr/bin/python3 "$@"' sh \
  "$here/pcscd_test.py" "$pcscd" "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")" "$work"
