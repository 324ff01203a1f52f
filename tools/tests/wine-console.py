#!/usr/bin/env python3
"""zelmar.exe under Wine on a pseudo-terminal, which Wine turns into the program's console:
the key typed at the prompt is not echoed, and Ctrl-C at the prompt ends the program.

    wine-console.py WINE_RUN ZELMAR_EXE
"""
import os
import pty
import select
import sys
import tempfile
import termios
import time

wine_run, exe = sys.argv[1], sys.argv[2]
KEY = "0123456789ABCDEF"
# Wine draws the console: the space after the colon comes as a cursor move.
PROMPT = b"DES key (16 hex digits):"
# DES with the key 0123456789ABCDEF: "Now is t" -> 3FA40E8A984D4815.
PLAIN, CIPHER = b"Now is t", bytes.fromhex("3FA40E8A984D4815")


def wait_for_raw_mode(master):
    """Waits until Wine's console has taken the terminal (echo and line editing off in the
    terminal itself): keys typed before that would be the kernel's to echo."""
    deadline = time.monotonic() + 30
    while termios.tcgetattr(master)[3] & (termios.ECHO | termios.ICANON):
        if time.monotonic() > deadline:
            sys.exit("Wine's console did not take the terminal")
        select.select([], [], [], 0.02)


def run(typed, work):
    """Runs encrypt on a terminal, types `typed` once the prompt is up; returns (status, shown)."""
    plain, out = os.path.join(work, "plain.bin"), os.path.join(work, "cipher.bin")
    with open(plain, "wb") as f:
        f.write(PLAIN)
    pid, master = pty.fork()
    if pid == 0:
        os.execvp("bash", ["bash", wine_run, exe, "encrypt", "--in", plain, "--out", out])
    shown, typed_yet = b"", False
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            os.kill(pid, 9)
            sys.exit(f"no progress on the terminal; it showed: {shown!r}")
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's far side closed: the program ended
            break
        if not chunk:
            break
        shown += chunk
        if not typed_yet and PROMPT in shown:
            wait_for_raw_mode(master)
            os.write(master, typed)
            typed_yet = True
    _, status = os.waitpid(pid, 0)
    os.close(master)
    if not typed_yet:
        sys.exit(f"no prompt for the key; the terminal showed: {shown!r}")
    return status, shown, out


failures = []
with tempfile.TemporaryDirectory() as work:
    status, shown, out = run((KEY + "\r").encode(), work)
    after_prompt = shown[shown.index(PROMPT) + len(PROMPT):]
    if KEY.encode() in after_prompt:
        failures.append(f"the key was echoed: {after_prompt!r}")
    if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
        failures.append(f"encrypt ended with status {status}: {shown!r}")
    elif open(out, "rb").read() != CIPHER:
        failures.append("the file was not encrypted with the typed key")
    os.remove(out) if os.path.exists(out) else None

    status, shown, out = run(b"\x03", work)
    if os.path.exists(out):
        failures.append(f"Ctrl-C at the prompt did not stop encrypt: {shown!r}")

for f in failures:
    print("FAIL:", f, file=sys.stderr)
if failures:
    sys.exit(1)
print("zelmar.exe on a console: the key is not echoed; Ctrl-C at the prompt ends it")
