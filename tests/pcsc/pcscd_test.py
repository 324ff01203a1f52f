"""The driver in the real pcscd, against software readers on pseudo-terminals.

Run by with-pcscd.sh inside a mount namespace with a private /run. Arguments: pcscd, the
driver, the software reader program, the library (for the direct figures), a work folder.
Prints the figures of the run; exits 1 on the first failed check.
"""
import ctypes
import json
import shutil
import socket
import os
import subprocess
import sys
import threading
import time

pcscd, driver, reader_program, library, work = sys.argv[1:6]
# pcscd puts its socket under /run, private to this namespace; clients are told where.
os.environ["PCSCLITE_CSOCK_NAME"] = "/run/pcscd/pcscd.comm"

from smartcard import scard as sc  # noqa: E402  (after the socket's name is set)

processes = []
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return condition


def hexs(data):
    return " ".join("%02X" % b for b in data)


def apdu(text):
    return [int(x, 16) for x in text.split()]


class SoftReader:
    """A software reader on a pseudo-terminal, reached by a link in the work folder."""

    def __init__(self, name, card, *extra):
        self.name = name
        self.link = os.path.join(work, name)
        self.image = os.path.join(work, name + ".json")
        self.args = [reader_program, "--card", card, "--control", "--link", self.link,
                     "--image", self.image, *extra]
        self.process = None

    def start(self):
        self.process = subprocess.Popen(self.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        processes.append(self.process)
        self.process.stdout.readline()  # the terminal's path: the link is there
        return self

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def state(self):
        """The card's true state, from the image the reader saves."""
        if os.path.exists(self.image):
            os.unlink(self.image)
        self.send("save")
        for _ in range(200):
            if os.path.exists(self.image):
                try:
                    with open(self.image) as f:
                        return json.load(f)
                except ValueError:
                    pass
            time.sleep(0.01)
        raise RuntimeError("no image from " + self.name)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


def memory_of(image, address, count):
    data = [0xFF] * (image["size"] if "size" in image else image["pages"] * 264)
    for run in image["memory"]:
        raw = bytes.fromhex(run["hex"])
        data[run["at"]:run["at"] + len(raw)] = raw
    return data[address:address + count]


readers = {
    "a": SoftReader("a", "sle4442"),
    "b": SoftReader("b", "sle4428"),
    "c": SoftReader("c", "102"),          # absent when pcscd starts
    "d": SoftReader("d", "sle4442"),      # goes silent
    "p": SoftReader("p", "sle4442", "--pace"),  # paced at 9600 baud, through pcscd
    "q": SoftReader("q", "sle4442", "--pace"),  # paced, opened directly
    "e": SoftReader("e", "4406"),
    "s": SoftReader("s", "sle4428"),      # behind ser2net
    "r": SoftReader("r", "sle4442", "--pace"),  # paced, beside p
    "f": SoftReader("f", "1604"),
    "g": SoftReader("g", "eeprom32"),
    "h": SoftReader("h", "flash264"),
    "i": SoftReader("i", "102"),
}
config = {"a": "sle4442", "b": "sle4428", "c": "102", "d": "sle4442", "p": "sle4442", "e": "4406",
          "s": "sle4428", "r": "sle4442", "f": "1604", "g": "eeprom32", "h": "flash264", "i": "102"}

# Per card type: commands with the status words they must get, then the card's bytes that must
# hold afterwards (address, bytes), from the software reader's image.
tables = {
    "f": ([("FF D6 00 30 02 11 22", "69 82"), ("FF 20 00 00 02 12 34", "63 C7"),
           ("FF 20 00 00 02 FF FF", "90 00"), ("FF 20 00 0B 02 FF FF", "90 00"),
           ("FF 20 00 07 02 FF FF", "6A 81"), ("FF 24 01 0B 02 AB CD", "90 00"),
           ("FF B0 07 FE 04", "FF FF 62 82")],
          [(24, [0xAB, 0xCD])]),
    "g": ([("FF D6 00 1C 08 01 02 03 04 05 06 07 08", "90 00"),
           ("FF B0 00 1C 08", "01 02 03 04 05 06 07 08 90 00"), ("FF B0 80 00 01", "6B 00"),
           ("FF 20 00 00 02 FF FF", "6A 81"), ("FF B2 00 00 01", "6A 81")],
          [(0x1C, [1, 2, 3, 4, 5, 6, 7, 8])]),
    "h": ([("FF D6 00 02 06 01 04 C1 C2 C3 C4", "90 00"), ("FF B0 00 02 02 01 04 04", "C1 C2 C3 C4 90 00"),
           ("FF B0 00 02 02 01 08 01", "6B 00"), ("FF B0 01 FF 02 01 07 00", "FF 62 82")],
          [(2 * 264 + 260, [0xC1, 0xC2, 0xC3, 0xC4])]),
    "i": ([("FF 20 00 00 02 FF FF", "90 00"), ("FF D6 00 16 04 01 02 03 04", "90 00"),
           ("FF 0E 00 16 02 00 02", "90 00"), ("FF 0E 00 16 02 00 03", "67 00"),
           ("FF 20 00 02 04 FF FF FF FF", "90 00"), ("FF 20 00 00", "63 C4"),
           ("FF 20 00 03 02 FF FF", "6A 81")],
          [(0x16, [0xFF, 0xFF, 0x03, 0x04])]),
}
names = {key: "Zelmar %s" % key.upper() for key in config}  # before "s" may go


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_ser2net(reader):
    """ser2net offering the reader's line raw on 127.0.0.1; its tcp:// name, or None."""
    ser2net = shutil.which("ser2net", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    if ser2net is None:
        return None
    port = free_port()
    conf = os.path.join(work, "ser2net.yaml")
    with open(conf, "w") as f:
        f.write("connection: &reader\n  accepter: tcp,127.0.0.1,%d\n"
                "  connector: serialdev,%s,9600n81,local\n" % (port, reader.link))
    processes.append(subprocess.Popen([ser2net, "-n", "-u", "-c", conf, "-P", os.path.join(work, "ser2net.pid")],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    return "tcp://127.0.0.1:%d" % port


def main():
    for key, r in readers.items():
        if key != "c":
            r.start()
    ports = {key: r.link for key, r in readers.items()}
    ports["s"] = start_ser2net(readers["s"])
    if ports["s"] is None:
        del config["s"]
    conf = os.path.join(work, "reader.conf.d")
    os.mkdir(conf)
    for key, card in config.items():
        with open(os.path.join(conf, "zelmar-" + key), "w") as f:
            f.write('FRIENDLYNAME "%s"\nDEVICENAME %s:type=%s\nLIBPATH %s\n'
                    % (names[key], ports[key], card, driver))
    # A name the driver refuses: not listed, and pcscd's log says why.
    with open(os.path.join(conf, "zelmar-bad"), "w") as f:
        f.write('FRIENDLYNAME "Zelmar bad"\nDEVICENAME %s:type=sle9999\nLIBPATH %s\n'
                % (readers["a"].link, driver))
    log = open(os.path.join(work, "pcscd.log"), "w")
    daemon = subprocess.Popen([pcscd, "--foreground", "--config", conf, "--debug"],
                              stdout=log, stderr=subprocess.STDOUT)
    processes.append(daemon)
    try:
        run()
    finally:
        daemon.terminate()
        daemon.wait()
        log.close()
        with open(os.path.join(work, "pcscd.log")) as f:
            text = f.read().upper()
        check(not any(code in text for code in ("5A A5 3C", "5AA53C", "5A:A5:3C")),
              "no code in pcscd's log")
        for r in readers.values():
            r.stop()
        if failures:
            with open(os.path.join(work, "pcscd.log")) as f:
                sys.stdout.write("".join(l for l in f if "ocket" in l or "zelmar" in l or "rror" in l)[:6000])


def connect(context, key, share=sc.SCARD_SHARE_SHARED):
    hresult, card, protocol = sc.SCardConnect(context, full[key], share,
                                              sc.SCARD_PROTOCOL_T0 | sc.SCARD_PROTOCOL_T1)
    if not check(hresult == sc.SCARD_S_SUCCESS, "connect to %s: %s" % (key, sc.SCardGetErrorMessage(hresult))):
        raise SystemExit(1)
    return card, protocol


def transmit(card, protocol, text):
    hresult, response = sc.SCardTransmit(card, protocol, apdu(text))
    if hresult != sc.SCARD_S_SUCCESS:
        return "error"
    return hexs(response)


def wait_state(context, key, present, limit):
    """Seconds until pcscd reports the card in (or out), or None."""
    start = time.monotonic()
    state = [(full[key], sc.SCARD_STATE_UNAWARE)]
    while time.monotonic() - start < limit:
        hresult, states = sc.SCardGetStatusChange(context, 200, state)
        if hresult in (sc.SCARD_S_SUCCESS, sc.SCARD_E_TIMEOUT):
            flags = states[0][1]
            if bool(flags & sc.SCARD_STATE_PRESENT) == present:
                return time.monotonic() - start
            state = [(full[key], flags)]
    return None


full = {}


def run():
    for _ in range(100):
        if os.path.exists(os.environ["PCSCLITE_CSOCK_NAME"]):
            break
        time.sleep(0.05)
    hresult, context = sc.SCardEstablishContext(sc.SCARD_SCOPE_USER)
    check(hresult == sc.SCARD_S_SUCCESS, "context")
    listed = []
    for _ in range(100):
        hresult, listed = sc.SCardListReaders(context, [])
        if hresult == sc.SCARD_S_SUCCESS and len(listed) == len(config):
            break
        time.sleep(0.05)
    for key in config:
        full[key] = next((n for n in listed if n.startswith(names[key])), None)
    if not check(all(full.values()), "every configured reader listed, the absent one too: %s" % listed):
        return
    for key in [k for k in config if k != "c"]:
        check(wait_state(context, key, True, 5) is not None, "card seen in reader " + key)

    # SLE4442: the table of commands and status words, checked against the card.
    card, protocol = connect(context, "a")
    hresult, _, _, _, atr = sc.SCardStatus(card)
    check(hexs(atr) == "3B 04 A2 13 10 91", "SLE4442 answer to reset: " + hexs(atr))
    steps = [
        ("FF B0 00 00 04", "FF FF FF FF 90 00"),
        ("FF D6 00 40 02 AA BB", "69 82"),
        ("FF 20 00 00 03 12 34 56", "63 C2"),
        ("FF 20 00 00", "63 C2"),
        ("FF 20 00 00 03 FF FF FF", "90 00"),
        ("FF 20 00 00", "63 C3"),
        ("FF D6 00 40 02 AA BB", "90 00"),
        ("FF B0 00 40 02", "AA BB 90 00"),
        ("FF B0 00 FE 04", "FF FF 62 82"),
        ("FF B0 01 00 01", "6B 00"),
        ("FF CA 00 00 00", "6A 81"),
        ("00 B0 00 00 01", "6E 00"),
        ("FF 77 00 00 00", "6D 00"),
        ("FF 20 00 00 02 FF FF", "67 00"),
    ]
    for command, expected in steps:
        got = transmit(card, protocol, command)
        check(got == expected, "SLE4442 %s: %s, not %s" % (command, got, expected))
    image = readers["a"].state()
    check(memory_of(image, 0x40, 2) == [0xAA, 0xBB], "the written bytes are on the card")
    check(image["errorCounter"] == 7, "the right code restored the attempts")
    # Protection only through SCardControl: a protected byte then refuses a write.
    hresult, response = sc.SCardControl(card, sc.SCARD_CTL_CODE(3601), [1, 0x00, 0x05, 0xFF])
    check(hresult == 0 and hexs(response) == "90 00", "protect byte 5: %x %s" % (hresult, hexs(response)))
    check(transmit(card, protocol, "FF D6 00 05 01 00") == "65 81", "a protected byte is not written")
    check(5 in readers["a"].state().get("protected", []), "byte 5 protected on the card")
    # A code of its own, to look for in pcscd's log afterwards.
    check(transmit(card, protocol, "FF 24 01 00 03 5A A5 3C") == "90 00", "SLE4442 code changed")
    check(transmit(card, protocol, "FF 20 00 00 03 5A A5 3C") == "90 00", "SLE4442 new code presented")
    check(readers["a"].state().get("secret") == "5AA53C", "the new code is on the card")
    sc.SCardDisconnect(card, sc.SCARD_RESET_CARD)

    with open(os.path.join(work, "pcscd.log")) as f:
        log = f.read()
    check("DEVICENAME '%s:type=sle9999' refused: unknown card type" % readers["a"].link in log,
          "the malformed name refused with a log line")
    check(not any(n.startswith("Zelmar bad") for n in listed), "the malformed name is not listed")

    if "s" in config:  # a reader over ser2net
        card, protocol = connect(context, "s")
        got = transmit(card, protocol, "FF 20 00 00 02 FF FF")
        check(got == "90 00", "SLE4428 code over ser2net: " + got)
        got = transmit(card, protocol, "FF D6 00 20 02 C0 DE")
        check(got == "90 00" and memory_of(readers["s"].state(), 0x20, 2) == [0xC0, 0xDE],
              "SLE4428 write over ser2net: " + got)
        sc.SCardDisconnect(card, sc.SCARD_LEAVE_CARD)
    else:
        print("ser2net is not installed: the reader over ser2net is left out")

    # The other card types, each a table checked against its card.
    for key, (steps, holds) in tables.items():
        card, protocol = connect(context, key)
        for command, expected in steps:
            got = transmit(card, protocol, command)
            check(got == expected, "%s %s: %s, not %s" % (config[key], command, got, expected))
        image = readers[key].state()
        for address, data in holds:
            check(memory_of(image, address, len(data)) == data, "%s: the bytes at %d" % (config[key], address))
        sc.SCardDisconnect(card, sc.SCARD_RESET_CARD)

    # SLE4428 and the 4406 through the same driver.
    card, protocol = connect(context, "b")
    for command, expected in [("FF D6 00 10 01 5A", "69 82"), ("FF 20 00 00 02 00 00", "63 C7"),
                              ("FF 20 00 00 02 FF FF", "90 00"), ("FF D6 00 10 01 5A", "90 00")]:
        got = transmit(card, protocol, command)
        check(got == expected, "SLE4428 %s: %s, not %s" % (command, got, expected))
    check(memory_of(readers["b"].state(), 0x10, 1) == [0x5A], "SLE4428 byte written")
    # The reader's fault switches: no 90 00 for work not done.
    for fault in ("short", "nak 3", "refuse"):
        readers["b"].send(fault)
        got = transmit(card, protocol, "FF B0 00 00 20")
        check(not got.endswith("90 00") or got == hexs(memory_of(readers["b"].state(), 0, 32) + [0x90, 0]),
              "SLE4428 read under '%s': %s" % (fault, got))
        readers["b"].send("clear")
    sc.SCardDisconnect(card, sc.SCARD_LEAVE_CARD)

    card, protocol = connect(context, "e")
    got = transmit(card, protocol, "FF B4 00 00 02")
    check(got.endswith("90 00"), "4406 value: " + got)
    sc.SCardDisconnect(card, sc.SCARD_LEAVE_CARD)

    # Removal and insertion, seen within a second.
    readers["a"].send("remove")
    gone = wait_state(context, "a", False, 3)
    readers["a"].send("insert")
    back = wait_state(context, "a", True, 3)
    check(gone is not None and gone < 1.0, "removal seen in %s s" % gone)
    check(back is not None and back < 1.0, "insertion seen in %s s" % back)
    if gone is not None and back is not None:
        print("figure: removal seen after %.0f ms, insertion after %.0f ms" % (gone * 1000, back * 1000))

    # Wrong codes to the lock: the right code cannot open it afterwards.
    card, protocol = connect(context, "a")
    got = [transmit(card, protocol, "FF 20 00 00 03 01 02 03") for _ in range(4)]
    got.append(transmit(card, protocol, "FF 20 00 00 03 FF FF FF"))
    check(got == ["63 C2", "63 C1", "63 C0", "69 83", "69 83"], "wrong codes to the lock: %s" % got)
    check(readers["a"].state()["errorCounter"] == 0, "the card is locked")
    sc.SCardDisconnect(card, sc.SCARD_LEAVE_CARD)

    # A reader program that dies and comes back is picked up again.
    readers["b"].stop()
    gone = wait_state(context, "b", False, 3)
    readers["b"].start()
    back = wait_state(context, "b", True, 5)
    check(gone is not None, "a reader that died reads as no card")
    check(back is not None and back < 3.5, "the reader back in %s s" % back)

    # A port absent at start is opened once it appears.
    check(wait_state(context, "c", True, 0.5) is None, "no card in the absent reader")
    readers["c"].start()
    late = wait_state(context, "c", True, 5)
    check(late is not None and late < 3.5, "the late reader seen in %s s" % late)
    card, protocol = connect(context, "c")
    check(transmit(card, protocol, "FF 20 00 00 02 FF FF") == "90 00", "102 code through the late reader")
    sc.SCardDisconnect(card, sc.SCARD_LEAVE_CARD)

    # A silent line: polls stay short, a connection fails in seconds.
    readers["d"].send("silent -1")
    start = time.monotonic()
    hresult, card, protocol = sc.SCardConnect(context, full["d"], sc.SCARD_SHARE_SHARED,
                                              sc.SCARD_PROTOCOL_T0 | sc.SCARD_PROTOCOL_T1)
    took = time.monotonic() - start
    if hresult == sc.SCARD_S_SUCCESS:
        sc.SCardDisconnect(card, sc.SCARD_LEAVE_CARD)
    check(hresult != sc.SCARD_S_SUCCESS and took < 3, "connect on a silent line: %s in %.2f s"
          % (sc.SCardGetErrorMessage(hresult), took))
    # Meanwhile the other readers keep their pace: a read on B is not held up by D's polls.
    card, protocol = connect(context, "b")
    start = time.monotonic()
    got = transmit(card, protocol, "FF B0 00 00 10")
    check(got.endswith("90 00") and time.monotonic() - start < 1, "reader B beside a silent one")
    sc.SCardDisconnect(card, sc.SCARD_LEAVE_CARD)
    print("figure: connect on a silent line fails after %.0f ms" % (took * 1000))

    as_user()
    with_scriptor()
    figures(context)


def with_scriptor():
    """The docs' scriptor example: a script of APDUs, each answered with its status word."""
    scriptor = shutil.which("scriptor")
    if scriptor is None:
        print("scriptor is not installed (pcsc-tools): left out")
        return
    script = "reset\nFF B0 00 10 01\nFF 20 00 00 02 FF FF\nFF D6 00 11 02 12 34\nFF B0 00 10 03\n"
    run = subprocess.run([scriptor, "-r", full["b"]], input=script, capture_output=True, text=True,
                         timeout=30)
    check("< 5A 12 34 90 00" in run.stdout, "scriptor's script on reader B: %s %s"
          % (run.stdout[-400:], run.stderr[-200:]))


def as_user():
    """An ordinary user's program reaches the reader through pcscd as root's does."""
    program = ("from smartcard.System import readers\n"
               "r = [x for x in readers() if x.name.startswith('Zelmar E')][0]\n"
               "c = r.createConnection(); c.connect()\n"
               "data, sw1, sw2 = c.transmit([0xFF, 0xB4, 0x00, 0x00, 0x02])\n"
               "print('%02X%02X' % (sw1, sw2))\n")
    run = subprocess.run(["setpriv", "--reuid=1000", "--regid=1000", "--init-groups",
                          "/usr/bin/python3", "-c", program], capture_output=True, text=True,
                         env=dict(os.environ, HOME="/tmp"), timeout=30)
    check(run.stdout.strip() == "9000", "an ordinary user's 4406 value read: %s %s"
          % (run.stdout.strip(), run.stderr.strip()[-300:]))


def figures(context):
    """256-byte read and 192-byte write at 9600 baud through pcscd and direct; two readers."""
    card, protocol = connect(context, "p")
    transmit(card, protocol, "FF 20 00 00 03 FF FF FF")
    runs = 3

    def timed(fn):
        best = None
        for _ in range(runs):
            start = time.monotonic()
            fn()
            took = time.monotonic() - start
            best = took if best is None else min(best, took)
        return best * 1000

    read_pcsc = timed(lambda: check(transmit(card, protocol, "FF B0 00 00 00").endswith("90 00"), "paced read"))
    write_cmd = "FF D6 00 40 C0 " + " ".join(["5A"] * 192)
    write_pcsc = timed(lambda: check(transmit(card, protocol, write_cmd) == "90 00", "paced write"))

    lib = ctypes.CDLL(library)
    handle = lib.IC_InitCommDevice(readers["q"].link.encode())
    check(handle >= 0, "direct open")
    buf = (ctypes.c_ubyte * 256)()
    lib.IC_CheckPass_SLE4442(handle, (ctypes.c_ubyte * 3)(0xFF, 0xFF, 0xFF))
    read_direct = timed(lambda: check(lib.IC_Read(handle, 0, 256, buf) == 0, "direct read"))
    data = (ctypes.c_ubyte * 192)(*([0x5A] * 192))
    write_direct = timed(lambda: check(lib.IC_Write(handle, 0x40, 192, data) == 0, "direct write"))
    lib.IC_ExitComm(handle)
    print("figure: 256-byte read %.1f ms through pcscd, %.1f ms direct (%.3fx)"
          % (read_pcsc, read_direct, read_pcsc / read_direct))
    print("figure: 192-byte write %.1f ms through pcscd, %.1f ms direct (%.3fx)"
          % (write_pcsc, write_direct, write_pcsc / write_direct))
    sc.SCardDisconnect(card, sc.SCARD_LEAVE_CARD)

    # Two paced readers at once against one: 3 reads of 256 bytes on each.
    def reads(key, out):
        _, ctx = sc.SCardEstablishContext(sc.SCARD_SCOPE_USER)
        c, p = connect(ctx, key)
        start = time.monotonic()
        for _ in range(3):
            check(transmit(c, p, "FF B0 00 00 00").endswith("90 00"), "paced read on " + key)
        out[key] = time.monotonic() - start
        sc.SCardDisconnect(c, sc.SCARD_LEAVE_CARD)
        sc.SCardReleaseContext(ctx)

    alone = {}
    reads("p", alone)
    both = {}
    threads = [threading.Thread(target=reads, args=(k, both)) for k in ("p", "r")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("figure: 3 reads of 256 bytes on one paced reader %.0f ms; on two at once %.0f ms and %.0f ms"
          % (alone["p"] * 1000, both["p"] * 1000, both["r"] * 1000))
    check(max(both.values()) < 1.5 * alone["p"], "two readers at once do not wait on each other")


try:
    main()
except SystemExit:
    pass
print("pcscd test: %d failures" % len(failures))
sys.exit(1 if failures else 0)
