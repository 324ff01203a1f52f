"""DES in ECB mode under an 8-byte key (parity bits ignored)."""
import ctypes

from . import _checks as checks
from ._library import load
from .errors import check, named, refused_argument

MAX_BYTES = 65528  # the length travels as an unsigned 16-bit value, a multiple of 8


def _run(name: str, key: bytes, data: bytes) -> bytes:
    key = checks.code("key", key, 8)
    data = checks.data("data", data, 0, MAX_BYTES)
    if len(data) % 8:
        raise refused_argument(f"data must be a multiple of 8 bytes long, not {len(data)}")
    output = ctypes.create_string_buffer(max(len(data), 1))
    check(getattr(load(), name)(key, data, len(data), output), name)
    return output.raw[:len(data)]


@named("encrypt")
def encrypt(key: bytes, data: bytes) -> bytes:
    """`data` (a multiple of 8 bytes, at most 65528) encrypted block by block."""
    return _run("IC_Encrypt", key, data)


@named("decrypt")
def decrypt(key: bytes, data: bytes) -> bytes:
    """`data` (a multiple of 8 bytes, at most 65528) decrypted block by block."""
    return _run("IC_Decrypt", key, data)
