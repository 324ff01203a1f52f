"""Argument checks made before a call, so that a wrong type never reaches ctypes and an
argument the library would refuse is refused here, with a sentence that names it."""
import operator
from typing import Any, Collection, Union

from .errors import refused_argument

BytesLike = Union[bytes, bytearray, memoryview]


def integer(what: str, value: Any, low: int, high: int) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an integer, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise refused_argument(f"{what} must be {low} to {high}, not {number}")
    return number


def stretch(address: int, count: int, space: int = 0x10000) -> None:
    """A flat request must end within the 16-bit address space: past it, the library's
    address field would wrap to byte 0, so the library refuses it."""
    if address + count > space:
        raise refused_argument(f"{count} bytes from address {address} run past address "
                               f"{space - 1}")


def one_of(what: str, value: Any, allowed: Collection[int]) -> int:
    number = integer(what, value, min(allowed), max(allowed))
    if number not in allowed:
        raise refused_argument(f"{what} must be one of {', '.join(map(str, sorted(allowed)))}, "
                               f"not {number}")
    return number


def data(what: str, value: Any, low: int, high: int) -> bytes:
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"{what} must be bytes, not {type(value).__name__}")
    out = bytes(value)
    if not low <= len(out) <= high:
        raise refused_argument(f"{what} must hold {low} to {high} bytes, not {len(out)}")
    return out


def code(what: str, value: Any, length: int) -> bytes:
    """A code of exactly `length` bytes: the library reads that many, whatever it is given."""
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"{what} must be bytes, not {type(value).__name__}")
    out = bytes(value)
    if len(out) != length:
        raise refused_argument(f"{what} must be {length} bytes, not {len(out)}")
    return out


def real(what: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    return float(value)
