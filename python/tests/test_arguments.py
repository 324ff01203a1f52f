"""Arguments are checked before the call: a refused one never reaches the library, and the
bounds are the library's own. The Python side runs against a stand-in that records calls;
the same numbers then go to the real library, which must refuse (IC_ERR_PARAM) what Python
refuses and take what Python takes."""
import ctypes

import pytest

import zelmar32
from zelmar32 import _cipher, _library, reader as reader_module

HANDLE = 7
B = "buffer"  # a pointer argument, in a raw call


class StandIn:
    """Answers every call with 0 (IC_InitComm* with HANDLE) and records it."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        def call(*args):
            self.calls.append((name, args))
            if name.startswith("IC_ReadCount"):
                return 3  # attempts left, read before a code is presented
            return HANDLE if name.startswith("IC_InitComm") else 0
        return call


@pytest.fixture
def stand_in(monkeypatch):
    lib = StandIn()
    monkeypatch.setattr(reader_module, "load", lambda: lib)
    monkeypatch.setattr(_cipher, "load", lambda: lib)
    return lib


def on(card=None):
    """A call on a Reader (or on one card family of it)."""
    def wrap(call):
        def run():
            reader = zelmar32.Reader("/dev/stand-in")
            return call(reader.as_card(card) if card else reader)
        return run
    return wrap


K = b"\x01" * 8
# (what, call, exception, the same numbers as a raw call, or None where the library cannot
# see the fault: a code's length, a number it would quietly cut to 16 or 8 bits)
REFUSED = [
    ("read address -1", on()(lambda r: r.read(-1, 4)), zelmar32.BadArgument, None),
    ("read address 65536", on()(lambda r: r.read(65536, 4)), zelmar32.BadArgument, None),
    # Past address 65535 the address would wrap to byte 0.
    ("read 65280+512", on()(lambda r: r.read(65280, 512)), zelmar32.BadArgument, ("IC_Read", 65280, 512, B)),
    ("write 65286+500", on()(lambda r: r.write(65286, bytes(500))), zelmar32.BadArgument, ("IC_Write", 65286, 500, B)),
    ("erase 65535+2", on()(lambda r: r.erase(65535, 2)), zelmar32.BadArgument, ("IC_Erase", 65535, 2)),
    ("read_int at 65533", on()(lambda r: r.read_int(65533)), zelmar32.BadArgument, None),
    ("write_int at 65533", on()(lambda r: r.write_int(65533, 1)), zelmar32.BadArgument, ("IC_Write_Int", 65533, 1)),
    ("write_float at 65535", on()(lambda r: r.write_float(65535, 1.0)), zelmar32.BadArgument, ("IC_Write_Float", 65535, 1.0)),
    ("write with flags 65500+100", on()(lambda r: r.write_with_protection(65500, bytes(100))), zelmar32.BadArgument, ("IC_WriteWithProtection", 65500, 100, B)),
    ("read count 0", on()(lambda r: r.read(0, 0)), zelmar32.BadArgument, ("IC_Read", 0, 0, B)),
    ("read count 32768", on()(lambda r: r.read(0, 32768)), zelmar32.BadArgument, ("IC_Read", 0, 32768, B)),
    ("read count text", on()(lambda r: r.read(0, "4")), TypeError, None),
    ("read count float", on()(lambda r: r.read(0, 4.0)), TypeError, None),
    ("read count bool", on()(lambda r: r.read(0, True)), TypeError, None),
    ("write no bytes", on()(lambda r: r.write(0, b"")), zelmar32.BadArgument, ("IC_Write", 0, 0, B)),
    ("write 32768 bytes", on()(lambda r: r.write(0, bytes(32768))), zelmar32.BadArgument, ("IC_Write", 0, 32768, B)),
    ("write text", on()(lambda r: r.write(0, "abc")), TypeError, None),
    ("write a list", on()(lambda r: r.write(0, [1, 2])), TypeError, None),
    ("erase 2049", on()(lambda r: r.erase(0, 2049)), zelmar32.BadArgument, ("IC_Erase", 0, 2049)),
    ("erase 0", on()(lambda r: r.erase(0, 0)), zelmar32.BadArgument, ("IC_Erase", 0, 0)),
    ("write_int 2**31", on()(lambda r: r.write_int(0, 2**31)), zelmar32.BadArgument, None),
    ("write_float text", on()(lambda r: r.write_float(0, "1")), TypeError, None),
    ("protection 31+2", on()(lambda r: r.read_protection(31, 2)), zelmar32.BadArgument, ("IC_ReadProtection", 31, 2, B)),
    ("protection 0+33", on()(lambda r: r.read_protection(0, 33)), zelmar32.BadArgument, ("IC_ReadProtection", 0, 33, B)),
    ("protection at 32", on()(lambda r: r.read_protection(32, 1)), zelmar32.BadArgument, ("IC_ReadProtection", 32, 1, B)),
    ("protection count -1", on()(lambda r: r.read_protection(8, -1)), zelmar32.BadArgument, ("IC_ReadProtection", 8, -1, B)),
    ("protect 30+3", on()(lambda r: r.protect(30, b"abc")), zelmar32.BadArgument, ("IC_WriteProtection", 30, 3, B)),
    ("protect nothing", on()(lambda r: r.protect(0, b"")), zelmar32.BadArgument, ("IC_WriteProtection", 0, 0, B)),
    ("with flags count 0", on()(lambda r: r.read_with_protection(0, 0)), zelmar32.BadArgument, ("IC_ReadWithProtection", 0, 0, B)),
    ("with flags count 256", on()(lambda r: r.read_with_protection(0, 256)), zelmar32.BadArgument, ("IC_ReadWithProtection", 0, 256, B)),
    ("with flags at 256", on()(lambda r: r.read_with_protection(256, 1)), zelmar32.BadArgument, None),
    ("write with flags nothing", on()(lambda r: r.write_with_protection(0, b"")), zelmar32.BadArgument, ("IC_WriteWithProtection", 0, 0, B)),
    ("page-aligned at 32768", on()(lambda r: r.write_page_aligned(32768, b"x")), zelmar32.BadArgument, ("IC_Write24", 32768, 1, B)),
    ("page-aligned page 16", on()(lambda r: r.write_page_aligned(0, b"x", 16)), zelmar32.BadArgument, None),
    ("page -1", on()(lambda r: r.read_pages(-1, 0, 4)), zelmar32.BadArgument, ("IC_DirectRead", -1, 0, 4, B)),
    ("page 65536", on()(lambda r: r.read_pages(65536, 0, 4)), zelmar32.BadArgument, ("IC_DirectRead", 65536, 0, 4, B)),
    ("offset 264", on()(lambda r: r.read_pages(0, 264, 4)), zelmar32.BadArgument, ("IC_DirectRead", 0, 264, 4, B)),
    ("paged count 32768", on()(lambda r: r.read_pages(0, 0, 32768)), zelmar32.BadArgument, ("IC_DirectRead", 0, 0, 32768, B)),
    ("past page 65535", on()(lambda r: r.read_pages(65535, 200, 100)), zelmar32.BadArgument, ("IC_DirectRead", 65535, 200, 100, B)),
    ("paged write nothing", on()(lambda r: r.write_pages(0, 0, b"", buffered=True)), zelmar32.BadArgument, ("IC_WriteByBuffer", 0, 0, 0, B)),
    ("select 0", on()(lambda r: r.select(0)), zelmar32.BadArgument, None),
    ("select 9", on()(lambda r: r.select(9)), zelmar32.BadArgument, None),
    ("select sle4443", on()(lambda r: r.select("sle4443")), zelmar32.BadArgument, None),
    ("4442 code of 2", on("sle4442")(lambda c: c.present_code(b"\xff\xff")), zelmar32.BadArgument, None),
    ("4442 code as text", on("sle4442")(lambda c: c.change_code("FFFFFF")), TypeError, None),
    ("4428 code of 3", on("sle4428")(lambda c: c.present_code(b"\xff" * 3)), zelmar32.BadArgument, None),
    ("102 zone 3", on("102")(lambda c: c.present_code(b"\xff" * 4, zone=3)), zelmar32.BadArgument, ("IC_CheckAZPass_102", 3, B)),
    ("102 zone 0", on("102")(lambda c: c.change_code(b"\xff" * 4, zone=0)), zelmar32.BadArgument, ("IC_ChangeAZPass_102", 0, B)),
    ("102 zone 1 code of 4", on("102")(lambda c: c.present_code(b"\xff" * 4, zone=1)), zelmar32.BadArgument, None),
    ("102 erase odd address", on("102")(lambda c: c.erase(21, 2)), zelmar32.BadArgument, ("IC_Erase_102", 21, 2)),
    ("102 erase odd count", on("102")(lambda c: c.erase(20, 3)), zelmar32.BadArgument, ("IC_Erase_102", 20, 3)),
    ("102 erase 180", on("102")(lambda c: c.erase(0, 180)), zelmar32.BadArgument, ("IC_Erase_102", 0, 180)),
    ("102 erase 0", on("102")(lambda c: c.erase(0, 0)), zelmar32.BadArgument, ("IC_Erase_102", 0, 0)),
    ("1604 selector 5", on("1604")(lambda c: c.present_code(b"\xff\xff", selector=5)), zelmar32.BadArgument, ("IC_CheckPass_1604", 5, B)),
    ("1604 selector 15", on("1604")(lambda c: c.change_code(b"\xff\xff", selector=15)), zelmar32.BadArgument, ("IC_ChangePass_1604", 15, B)),
    ("1604 counter 2", on("1604")(lambda c: c.attempts_left(2)), zelmar32.BadArgument, ("IC_ReadCount_1604", 2)),
    ("4406 deduct -1", on("4406")(lambda c: c.deduct(-1)), zelmar32.BadArgument, ("IC_DEValue", -1)),
    ("4406 deduct 37449", on("4406")(lambda c: c.deduct(37449)), zelmar32.BadArgument, None),
    ("4406 personalise 33353", on("4406")(lambda c: c.personalise(33353)), zelmar32.BadArgument, ("IC_Fuse_4406", 33353)),
    ("port 20", lambda: zelmar32.Reader(20), zelmar32.BadArgument, None),
    ("port -1", lambda: zelmar32.Reader(-1), zelmar32.BadArgument, None),
    ("port COM257", lambda: zelmar32.Reader("COM257"), zelmar32.BadArgument, None),
    ("port COM0", lambda: zelmar32.Reader("COM0"), zelmar32.BadArgument, None),
    ("port 2.0", lambda: zelmar32.Reader(2.0), TypeError, None),
    ("port empty", lambda: zelmar32.Reader(""), zelmar32.BadArgument, None),
    ("key of 7", lambda: zelmar32.encrypt(K[:7], bytes(8)), zelmar32.BadArgument, None),
    ("data of 9", lambda: zelmar32.decrypt(K, bytes(9)), zelmar32.BadArgument, ("IC_Decrypt", B, B, 9, B)),
    ("data of 65536", lambda: zelmar32.encrypt(K, bytes(65536)), zelmar32.BadArgument, None),
    ("key as text", lambda: zelmar32.encrypt("12345678", bytes(8)), TypeError, None),
]

# (what, call, the call that reaches the library, its numbers); the edges of every bound.
TAKEN = [
    ("read of the last byte", on()(lambda r: r.read(65535, 1)), "IC_Read", (65535, 1)),
    ("read of 32767", on()(lambda r: r.read(0, 32767)), "IC_Read", (0, 32767)),
    ("write up to the last byte", on()(lambda r: r.write(65286, bytes(250))), "IC_Write", (65286, 250)),
    ("write_int of the last four", on()(lambda r: r.write_int(65532, 1)), "IC_Write_Int", (65532, 1)),
    ("erase 2048", on()(lambda r: r.erase(0, 2048)), "IC_Erase", (0, 2048)),
    ("write_int -2**31", on()(lambda r: r.write_int(4, -2**31)), "IC_Write_Int", (4, -2**31)),
    ("protection of byte 31", on()(lambda r: r.read_protection(31, 1)), "IC_ReadProtection", (31, 1)),
    ("protection of all 32", on()(lambda r: r.read_protection(0, 32)), "IC_ReadProtection", (0, 32)),
    ("protect byte 31", on()(lambda r: r.protect(31, b"x")), "IC_WriteProtection", (31, 1)),
    ("with flags 255+255", on()(lambda r: r.read_with_protection(255, 255)), "IC_ReadWithProtection", (255, 255)),
    ("page-aligned 32767, 32-byte pages", on()(lambda r: r.write_page_aligned(32767, b"x", 32)), "IC_Write64", (32767, 1)),
    ("last byte of page 65535", on()(lambda r: r.read_pages(65535, 263, 1)), "IC_DirectRead", (65535, 263, 1)),
    ("ends in page 65535", on()(lambda r: r.read_pages(65534, 200, 328)), "IC_DirectRead", (65534, 200, 328)),
    ("paged write direct", on()(lambda r: r.write_pages(2, 0, b"ab")), "IC_DirectWrite", (2, 0, 2)),
    ("select eeprom32", on()(lambda r: r.select("eeprom32")), "IC_InitType", (7,)),
    ("102 zone 2", on("102")(lambda c: c.present_code(b"\xff" * 4, zone=2)), "IC_CheckAZPass_102", (2,)),
    ("102 erase 176+2", on("102")(lambda c: c.erase(176, 2)), "IC_Erase_102", (176, 2)),
    ("102 erase 178", on("102")(lambda c: c.erase(0, 178)), "IC_Erase_102", (0, 178)),
    ("1604 selector 14", on("1604")(lambda c: c.change_code(b"\xff\xff", selector=14)), "IC_ChangePass_1604", (14,)),
    ("1604 counter 11", on("1604")(lambda c: c.attempts_left(11)), "IC_ReadCount_1604", (11,)),
    ("4406 deduct 32767", on("4406")(lambda c: c.deduct(32767)), "IC_DEValue", (32767,)),
    ("4406 personalise 33352", on("4406")(lambda c: c.personalise(33352)), "IC_Fuse_4406", (33352,)),
    ("DES of 65528", lambda: zelmar32.encrypt(K, bytes(65528)), "IC_Encrypt", (65528,)),
    ("DES of nothing", lambda: zelmar32.decrypt(K, b""), "IC_Decrypt", (0,)),
]

PORTS = [  # port, the call that opens it, its argument
    (19, "IC_InitComm", 19), ("COM20", "IC_InitComm", 19), ("com1", "IC_InitComm", 0),
    ("COM21", "IC_InitCommDevice", b"COM21"), ("\\\\.\\COM256", "IC_InitCommDevice", b"COM256"),
    ("\\\\.\\COM3", "IC_InitComm", 2),
    ("/dev/ttyUSB0", "IC_InitCommDevice", b"/dev/ttyUSB0"),
    ("tcp://127.0.0.1:7000", "IC_InitCommDevice", b"tcp://127.0.0.1:7000"),
]


def reached(lib):
    """The calls past opening and closing the port, and past the look at the error counter
    before a code is presented."""
    calls = [(n, a) for n, a in lib.calls if not n.startswith(("IC_InitComm", "IC_ExitComm"))]
    if len(calls) > 1:
        calls = [(n, a) for n, a in calls if not n.startswith("IC_ReadCount")]
    return calls


def numbers(args):
    return tuple(a for a in args if isinstance(a, int) and not isinstance(a, bool))


@pytest.mark.parametrize("what, call, exception, raw", REFUSED, ids=[c[0] for c in REFUSED])
def test_refused_before_the_call(stand_in, what, call, exception, raw):
    with pytest.raises(exception) as refusal:
        call()
    assert reached(stand_in) == []
    if isinstance(refusal.value, zelmar32.ZelmarError):
        assert (refusal.value.name, refusal.value.code) == ("IC_ERR_PARAM", -135)


@pytest.mark.parametrize("what, call, name, args", TAKEN, ids=[c[0] for c in TAKEN])
def test_the_edges_reach_the_library(stand_in, what, call, name, args):
    call()
    [(called, given)] = reached(stand_in)
    assert called == name
    assert numbers(given)[-len(args):] == args


@pytest.mark.parametrize("port, name, argument", PORTS)
def test_ports_by_number_name_and_path(stand_in, port, name, argument):
    zelmar32.Reader(port).close()
    assert stand_in.calls[0] == (name, (argument,))
    assert stand_in.calls[1] == ("IC_ExitComm", (HANDLE,))


def raw_call(name, args):
    """Runs a call of the real library with handle -1 (no port), buffers in place of B."""
    lib = _library.load()
    restype, argtypes = _library.PROTOTYPES[name]
    real = [ctypes.create_string_buffer(70000) if a == B else a for a in args]
    takes_handle = argtypes[0] is ctypes.c_int and name not in ("IC_Encrypt", "IC_Decrypt")
    return getattr(lib, name)(*([-1] if takes_handle else []), *real)


@pytest.mark.parametrize("what, raw", [(c[0], c[3]) for c in REFUSED if c[3]],
                         ids=[c[0] for c in REFUSED if c[3]])
def test_the_library_refuses_the_same(what, raw):
    assert raw_call(raw[0], raw[1:]) == -135


@pytest.mark.parametrize("what, call, name, args", TAKEN, ids=[c[0] for c in TAKEN])
def test_the_library_takes_the_same(stand_in, what, call, name, args):
    call()
    [(_, given)] = reached(stand_in)
    recorded = tuple(a if isinstance(a, int) else B for a in given)
    if name not in ("IC_Encrypt", "IC_Decrypt"):
        recorded = recorded[1:]  # the stand-in's handle
    # Without a port the call fails on the line (or succeeds, for DES), never as refused.
    assert raw_call(name, recorded) != -135
