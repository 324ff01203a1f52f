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
    # Released by: the request byte, the frame, the ready answer, the ACK.
    return [0x00] + WAIT + [0x00, 0xAA] + WAIT + response(status, data) + WAIT + WAIT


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


EXPORT_INDEX = {"IC_Status": 0, "IC_Read": 4, "IC_Write": 5, "IC_Read_Int": 7, "IC_Read_Hex": 11,
                "IC_Write_Hex": 12, "IC_Encrypt": 58}


def fill(size, seed):
    """The caller's buffer as the exports target fills it."""
    text = b"0123456789abcdefABCDEFgz :\x7f"
    out = []
    for i in range(size):
        mix = (seed * 131 + i * 29) & 0xFF
        out.append(text[mix % len(text)] if seed & 1 else mix)
    return out


def call(name, slots, fill_seed, stream, handle=0):
    """handle: 0 the open port; for DES, 0xF8 + a mask of null key (1), input (2), output (4)."""
    head = [EXPORT_INDEX[name]]
    for s in slots:
        head += [0, s] if 0 <= s < 256 else [2, s & 0xFF, (s >> 8) & 0xFF]
    head += [0] * (8 - 2 * len(slots)) if len(slots) < 4 else []
    return head + [handle, fill_seed] + WAIT + stream


def hexpairs(data):
    return list(bytes("".join("%02X" % b for b in data), "ascii"))


EXPORTS = {
    "read-16": call("IC_Read", [0, 16], 0, exchange(list(range(16)))),
    "read-300": call("IC_Read", [32, 300], 0, exchange([1] * 256) + exchange([2] * 44)),
    "read-int": call("IC_Read_Int", [8], 0, exchange([1, 2, 3, 4])),
    "read-hex": call("IC_Read_Hex", [0, 3], 0, exchange([0x0F, 0xA0, 0x9A])),
    "write-8": call("IC_Write", [16, 8], 2, exchange(fill(8, 2))),
    "write-hex": call("IC_Write_Hex", [0, 4], 3, exchange(fill(8, 3)[:4])),
    "status": call("IC_Status", [], 0, [0x86] + WAIT),
    "encrypt": call("IC_Encrypt", [16], 0, []),
    "encrypt-null-key": call("IC_Encrypt", [8], 0, [], handle=0xF9),
    "encrypt-null-input": call("IC_Encrypt", [8], 0, [], handle=0xFA),
    "encrypt-null-output": call("IC_Encrypt", [16], 0, [], handle=0xFC),
    "read-300-short": call("IC_Read", [32, 300], 0, exchange([1] * 200) + exchange([2] * 44)),
    "read-refused": call("IC_Read", [0, 16], 0, [0x00] + WAIT + [0x87]),
}


def chunk(data, pause_ms=0):
    return [len(data), pause_ms // 4] + list(data)


def frame(*body):
    body = list(body)
    body = [len(body) + 1] + body
    return body + [sum(body) & 0xFF]


def host_exchange(fr, pause_ms=2):
    """What a host sends for one command with one response: request, frame, ready answer, ACK."""
    return chunk([0x55]) + chunk(fr, pause_ms) + chunk([0x00], pause_ms) + chunk([0x00], pause_ms)


READER = {
    # card type (1 sle4442 ... 8 flash264), chunks
    "eeprom-write-read": [6] + host_exchange(frame(0x57, 0x10, 0x00, 1, 2, 3, 4))
    + host_exchange(frame(0x52, 0x10, 0x00, 4)),
    "sle4442-code": [0] + host_exchange(frame(0x53, 0x01, 0x00, 0xFF, 0xFF, 0xFF))
    + host_exchange(frame(0x57, 0x20, 0x00, 0x42)),
    "4406-deduct": [4] + host_exchange(frame(0x52, 0x08, 0x00, 5))
    + host_exchange(frame(0x57, 0x08, 0x00, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF)),
    "status-and-type": [1] + chunk([0x99]) + chunk([0x55]) + chunk(frame(0x54, 0x02), 2),
    "flash-page": [7] + chunk([0x55]) + chunk(frame(0x51, 0x01, 0x00), 2)
    + host_exchange(frame(0x77, 0x04, 0x00, 9, 9)),
    "sle4428-protect": [1] + chunk([0x55]) + chunk(frame(0x72, 0x00, 0x00, 4), 2)
    + chunk([0x00], 2) + chunk([0x00], 2) + chunk([0x00], 2) + chunk([0x00], 2),
    "nak-then-ack": [6] + chunk([0x55]) + chunk(frame(0x52, 0x00, 0x00, 8), 2) + chunk([0x00], 2)
    + chunk([0x01], 2) + chunk([0x00], 2) + chunk([0x00], 2),
}

# The hex codec: count + 8, then the text.
HEX = {
    "digits": [8 + 4] + list(b"0a1B2c3D"),
    "mixed": [8 + 3] + list(b"fFgz:9"),
    "short-text": [8 + 6] + list(b"AB"),
    "no-count": [0] + list(b"00"),
}

# The tool's numbers, as users type them.
NUMBERS = {
    "decimal": list(b"1024"),
    "leading-zero": list(b"0100"),
    "hex": list(b"0x3fF"),
    "largest": list(b"9223372036854775807"),
    "too-large": list(b"0x8000000000000000"),
    "signed": list(b"-5"),
    "bare-prefix": list(b"0x"),
}

# Card images, as the reader saves them, and some it must refuse.
IMAGE = {
    "sle4442": list(b'{"card": "sle4442", "size": 256, "memory": [{"at": 0, "hex": "A2131091"}], '
                    b'"protected": [0, 1, 2, 3], "secret": "FFFFFF", "errorCounter": 7, "fused": false}'),
    "sle4428": list(b'{"card": "sle4428", "size": 1024, "memory": [{"at": 1021, "hex": "FFFFFF"}], '
                    b'"protected": [5], "fused": false}'),
    "4406": list(b'{"card": "4406", "memory": [{"at": 8, "hex": "FF00"}], "secret": "123456"}'),
    "eeprom8": list(b'{"card": "eeprom8", "size": 64, "memory": [{"at": 8, "hex": "0102030405060708"}]}'),
    "flash264": list(b'{"card": "flash264", "pages": 2, "memory": [{"at": 500, "hex": "00"}]}'),
    "huge-size": list(b'{"card": "eeprom32", "size": 1e12}'),
    "big-counter": list(b'{"card": "sle4442", "errorCounter": 300}'),
}


def write(target, seeds):
    folder = os.path.join(os.path.dirname(__file__), "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(bytes(data))


if __name__ == "__main__":
    write("link", LINK)
    write("exports", EXPORTS)
    write("reader", READER)
    write("hex", HEX)
    write("image", IMAGE)
    write("numbers", NUMBERS)
