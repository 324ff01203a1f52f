#!/usr/bin/env python3
"""A minimal reader for the serial tests under Wine.

Holds a pseudo-terminal, prints the path of its terminal end on the first line of its output,
and answers link exchanges on it until stopped. Every response carries the frame as received
and the number of ACKs seen so far, so the host can check that the line is raw both ways and
that no ACK got lost. A frame whose opcode is 'N' gets one response with a wrong checksum
first (the host must NAK it and receive it again).
"""
import os
import sys
import tty

REQUEST, GO_AHEAD, READY, ACK, NAK = 0x55, 0x00, 0xAA, 0x00, 0x01
REFUSE = 0x33  # frame refused: bad checksum


def main():
    master, terminal = os.openpty()
    # Raw before anyone opens it: the host's own settings come on top.
    tty.setraw(terminal)
    print(os.ttyname(terminal), flush=True)
    # The terminal end stays open here, so the master never reads EOF between the host's
    # opens and closes.
    acks = 0

    def get():
        while True:
            data = os.read(master, 1)
            if data:
                return data[0]

    def put(*values):
        os.write(master, bytes(values))

    while True:
        if get() != REQUEST:
            continue
        put(GO_AHEAD)
        length = get()
        frame = [length] + [get() for _ in range(max(length, 1) - 1)]
        checksum = get()
        if sum(frame) & 0xFF != checksum:
            put(REFUSE)
            continue
        put(GO_AHEAD)  # accepted
        data = frame + [acks & 0xFF]
        response = [0x00, len(data) & 0xFF] + data
        corrupt = len(frame) > 1 and frame[1] == ord('N')
        while True:
            put(READY)
            while get() != GO_AHEAD:
                pass
            good = sum(response) & 0xFF
            put(*response, good ^ 0xFF if corrupt else good)
            corrupt = False
            answer = get()
            if answer == NAK:
                continue
            if answer == ACK:
                acks += 1
            break


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, BrokenPipeError):
        sys.exit(0)
