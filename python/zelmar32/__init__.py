"""Drive a ZELMAR32 contact card reader: read and write memory cards, present and change
their codes, the 4406 counter, and DES.

    import zelmar32
    with zelmar32.Reader("/dev/ttyUSB0") as reader:
        card = reader.select("sle4442")
        print(reader.read(0, 16).hex())
        card.present_code(bytes.fromhex("FFFFFF"))

Failures raise ZelmarError subclasses. The library is loaded on first use: from
$ZELMAR32_LIBRARY if set, else beside this package, else through the system's loader.
"""
from typing import Optional

from ._cipher import decrypt, encrypt
from ._tables import VERSION as __version__
from ._library import LibraryNotFound
from .errors import (BadArgument, LastAttempt, LineError, PortNotOpened, ReaderTimeout,
                     Refused, WriteNotHeld, WrongCode, ZelmarError)
from .reader import (Card, Card102, Card1604, Card4406, CardFamily, MemoryCard, Reader,
                     Sle4428, Sle4442)

__all__ = [
    "BadArgument", "Card", "Card102", "Card1604", "Card4406", "CardFamily", "LastAttempt",
    "LibraryNotFound", "LineError", "MemoryCard", "PortNotOpened", "Reader", "ReaderTimeout", "Refused",
    "Sle4428", "Sle4442", "WriteNotHeld", "WrongCode", "ZelmarError", "decrypt", "encrypt",
    "library_path", "library_version",
]


def library_version() -> str:
    """The loaded library's version.

    Returns:
        The version as the library's file tells it ("0.2.0"), or "unknown".

    Raises:
        LibraryNotFound: the library could not be loaded (the message names every place
            tried).
    """
    from ._library import load, version_of
    return version_of(load())


def library_path() -> Optional[str]:
    """The file the library was loaded from.

    Returns:
        Its path, or None when the system does not tell.

    Raises:
        LibraryNotFound: the library could not be loaded.
    """
    from ._library import load, path_of
    return path_of(load())
