"""Failures as exceptions: one base class, one subclass per class of failure.

Every exception carries the result's name, its number and the sentence the zelmar tool prints
for it; both take them from the same table.
"""
from typing import Dict, Optional, Tuple, Type

from ._tables import RESULTS


class ZelmarError(Exception):
    """A failed call. `name` and `code` are the result's (IC_ERR_TIMEOUT, -132), `sentence`
    says what happened and what to try, `context` which call failed. `attempts_left` is set
    after a refused code when the card's error counter could be read."""

    def __init__(self, name: str, code: Optional[int], sentence: str, context: str = "",
                 attempts_left: Optional[int] = None) -> None:
        self.name = name
        self.code = code
        self.sentence = sentence
        self.context = context
        self.attempts_left = attempts_left
        super().__init__(str(self))

    def __str__(self) -> str:
        text = f"{self.name} ({self.code}): {self.sentence}" if self.code is not None \
            else f"{self.name}: {self.sentence}"
        if self.attempts_left is not None:
            text += "; " + attempts_in_words(self.attempts_left)
        return f"{self.context}: {text}" if self.context else text


class BadArgument(ZelmarError, ValueError):
    """The arguments were refused before anything was sent, or the address lies outside the
    card."""


class ReaderTimeout(ZelmarError, TimeoutError):
    """The reader did not answer in time."""


class LineError(ZelmarError):
    """The line failed or garbled an exchange."""


class Refused(ZelmarError):
    """The reader or the card refused the command."""


class WriteNotHeld(ZelmarError):
    """A write did not hold: the bytes read back differ, or the card lost power."""


class WrongCode(ZelmarError):
    """The card refused the code, is locked, or wants its code presented first."""


class PortNotOpened(ZelmarError, OSError):
    """The port or device could not be opened."""


CLASSES: Dict[str, Type[ZelmarError]] = {
    "usage": BadArgument, "timeout": ReaderTimeout, "line": LineError, "refused": Refused,
    "write": WriteNotHeld, "code": WrongCode,
}

_BY_CODE: Dict[int, Tuple[str, str, str]] = {
    code: (name, kind, sentence) for code, name, kind, sentence in RESULTS if code is not None
}
_OTHER = next((name, kind, sentence) for code, name, kind, sentence in RESULTS if code is None)

PARAM = -135


def attempts_in_words(left: int) -> str:
    if left == 0:
        return "no attempts left: the card is locked"
    return f"{left} attempt{'' if left == 1 else 's'} left"


def error_for(code: int, context: str = "") -> ZelmarError:
    """The exception for a failed result (-255 to -1)."""
    if code in _BY_CODE:
        name, kind, sentence = _BY_CODE[code]
    else:
        name, kind, sentence = _OTHER
        name = f"{name}_0x{-code & 0xFF:02X}"
    return CLASSES[kind](name, code, sentence, context)


def refused_argument(detail: str) -> BadArgument:
    """The exception for an argument the library would refuse, raised before the call."""
    error = error_for(PARAM, detail)
    assert isinstance(error, BadArgument)
    return error


def check(result: int, context: str) -> int:
    """Raises the exception for a negative result; gives back any other."""
    if result < 0:
        raise error_for(result, context)
    return result
