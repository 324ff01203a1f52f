#!/usr/bin/env python3
"""Writes the fuzz corpora's seed inputs: good sessions of the line as the reader plays them.

Run from the project root: python3 fuzz/make_seeds.py. The files go to fuzz/corpus/<target>/
as seed-<name>; inputs that the fuzzer found worth keeping sit beside them.
"""
import os

ESC = 0xFE
WAIT = [ESC, 0x00]


def pause(ms):
    return [ESC, 0x01, min(255, ms // 4)]


def esc(data):
    out = []
    for b in data:
        out += [ESC, 0x07] if b == ESC else [b]
    return out


def response(status, data):
    n = len(data) & 0xFF
    frame = [status, n] + list(data)
    return esc(frame + [sum(frame) & 0xFF])


def exchange(data, status=0):
    """The reader's side of one LinkTransact that goes well."""
    return [0x00] + WAIT + [0x00, 0xAA] + WAIT + response(status, data) + WAIT


LINK = {
    # mode (0 transact, 1 send, 2 receive, 3 send+receive), L - 2, frame seed, stream
    "transact": [0, 1, 0] + WAIT + exchange([0x12]),
    "transact-256": [0, 3, 7] + WAIT + exchange([(i * 7) & 0xFF for i in range(256)]),
    "transact-status": [0, 4, 1] + WAIT + exchange([1, 2, 3], status=5),
    "transact-nak-once": [0, 3, 2] + WAIT + [0x00] + WAIT + [0x00, 0xAA] + WAIT
    + [0x00, 0x01, 0x12, 0x99] + WAIT + [0xAA] + WAIT + response(0, [0x12]) + WAIT,
    "transact-busy": [0, 3, 3] + WAIT + [0x82] + WAIT + exchange([0x44]),
    "transact-ready-go-ahead": [0, 5, 4] + WAIT + [0xAA] + WAIT + WAIT + [0x00, 0xAA] + WAIT
    + response(0, [9, 8]) + WAIT,
    "transact-late-go-ahead": [0, 3, 5] + WAIT + pause(600) + [0x00] + WAIT + exchange([1]),
    "transact-stale-bytes": [0, 3, 6] + [0xAA, 0x00] + pause(100) + [0x33] + WAIT + exchange([7]),
    "transact-silent": [0, 3, 0],
    "send": [1, 6, 9] + WAIT + [0x00] + WAIT + [0x00] + WAIT,
    "send-refused": [1, 6, 9] + WAIT + [0x00] + WAIT + [0x07],
    "receive": [2, 0, 0] + pause(40) + [0xAA] + WAIT + response(0, [1, 2]) + WAIT,
    "send-receive-two": [3, 4, 1] + WAIT + [0x00] + WAIT + [0x00, 0xAA] + WAIT
    + response(0, list(range(32))) + WAIT + [0xAA] + WAIT + response(0, [0] * 32) + WAIT,
    "transact-read-fault": [0, 3, 0] + WAIT + [0x00] + WAIT + [0x00, 0xAA] + WAIT
    + [0x00, 0x04, 1, ESC, 0x03, 0x01],
    "transact-write-fault": [0, 3, 0] + WAIT + [0x00, ESC, 0x05, 0x00] + WAIT,
    "transact-short-frame": [0, 9, 0] + WAIT + [0x00, ESC, 0x06, 0x00, 0x03, 0x00] + WAIT,
}


def write(target, seeds):
    folder = os.path.join(os.path.dirname(__file__), "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(bytes(data))


if __name__ == "__main__":
    write("link", LINK)
