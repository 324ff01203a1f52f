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
    """DES in ECB mode (IC_Encrypt): `data` encrypted 8-byte block by block.

    Args:
        key: the 8-byte key (parity bits ignored).
        data: the plain text, a multiple of 8 bytes, at most 65528 (b"" gives b"").

    Returns:
        The cipher text, as long as `data`.

    Raises:
        BadArgument: a key of other than 8 bytes, or data of a length that is no multiple
            of 8 or above 65528.
        TypeError: a key or data that is not bytes.
        LibraryNotFound: the zelmar32 library could not be loaded.
    """
    return _run("IC_Encrypt", key, data)


@named("decrypt")
def decrypt(key: bytes, data: bytes) -> bytes:
    """DES in ECB mode (IC_Decrypt): `data` decrypted 8-byte block by block.

    Args:
        key: the 8-byte key (parity bits ignored).
        data: the cipher text, a multiple of 8 bytes, at most 65528 (b"" gives b"").

    Returns:
        The plain text, as long as `data`.

    Raises:
        BadArgument: a key of other than 8 bytes, or data of a length that is no multiple
            of 8 or above 65528.
        TypeError: a key or data that is not bytes.
        LibraryNotFound: the zelmar32 library could not be loaded.
    """
    return _run("IC_Decrypt", key, data)
