"""Failures as exceptions: one base class, one subclass per class of failure.

Every exception carries the result's name and number, and a sentence that says what happened
and what to do; the names, numbers and classes are the zelmar tool's (one table serves both),
the sentences in a Python caller's terms.
"""
import functools
import threading
from typing import Any, Callable, Dict, Optional, Tuple, Type, TypeVar

from ._tables import RESULTS


class ZelmarError(Exception):
    """A failed call. `name` and `code` are the result's (IC_ERR_TIMEOUT, -132), `sentence`
    says what happened and what to do, `call` is the package's call that failed
    (Reader.read) and `context` the library function it made (IC_Read). `attempts_left` is
    set after a refused code when the card's error counter could be read."""

    def __init__(self, name: str, code: Optional[int], sentence: str, context: str = "",
                 attempts_left: Optional[int] = None, call: str = "") -> None:
        """The package raises these itself; `code` is None for a failure it found without
        the library (CARD_LOCKED, LAST_ATTEMPT, BALANCE, PORT_NOT_OPENED)."""
        self.name = name
        self.code = code
        self.sentence = sentence
        self.context = context
        self.call = call
        self.attempts_left = attempts_left
        super().__init__(str(self))

    def __str__(self) -> str:
        text = f"{self.name} ({self.code}): {self.sentence}" if self.code is not None \
            else f"{self.name}: {self.sentence}"
        if self.attempts_left is not None:
            text += "; " + attempts_in_words(self.attempts_left)
        where = ": ".join(part for part in (self.call, self.context) if part)
        return f"{where}: {text}" if where else text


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


class LastAttempt(WrongCode):
    """present_code() sent nothing: one attempt is left, and a wrong code would lock the
    card. Pass spend_last_attempt=True to spend it."""


class PortNotOpened(ZelmarError, OSError):
    """The port or device could not be opened. `errno` and `strerror` are the system's
    (ENOENT, ENOTTY, EACCES, EBUSY, ECONNREFUSED...) when it tells, `reason` says it in
    words; `port` is the port asked for."""

    def __init__(self, port: str, reason: str, error_number: Optional[int] = None,
                 strerror: Optional[str] = None, context: str = "") -> None:
        """Raised by Reader(); `error_number` becomes `errno`."""
        self.port = port
        self.reason = reason
        super().__init__("PORT_NOT_OPENED", None,
                         reason if port in reason else f"cannot open {port}: {reason}", context)
        self.errno = error_number  # type: ignore[assignment]
        self.strerror = strerror  # type: ignore[assignment]


CLASSES: Dict[str, Type[ZelmarError]] = {
    "usage": BadArgument, "timeout": ReaderTimeout, "line": LineError, "refused": Refused,
    "write": WriteNotHeld, "code": WrongCode,
}

# The table's sentences that speak of the tool's options, as a caller of this package reads
# them; the rest say the same to both.
PYTHON_SENTENCES = {
    "IC_ERR_FAIL": "the reader or the card refused the command; check that a card is "
                   "inserted and that select() was given its type",
    "IC_ERR_WRITE": "a write to the port failed, or the card did not keep the bytes written; "
                    "check for protected bytes (read_protection()) and whether the card's "
                    "code must be presented first (present_code())",
    "IC_ERR_LENGTH": "the reader's answer had the wrong length or it kept asking the library "
                     "to wait; try again, and check that select() was given the card's type",
    "READER_WRONG_TYPE": "the reader is set to another card type; select() the type of the "
                         "card inserted",
    "READER_NOT_SUPPORTED": "this card has no such command; check that select() was given "
                            "the type of the card inserted",
    "READER_NEED_CODE": "the card wants its code presented first: call present_code() on "
                        "the card object, then this call again",
    "READER_STATUS": "the reader reported a status of its own for this command; check that "
                     "select() was given the card's type, and the reader's documentation",
}

_BY_CODE: Dict[int, Tuple[str, str, str]] = {
    code: (name, kind, PYTHON_SENTENCES.get(name, sentence))
    for code, name, kind, sentence in RESULTS if code is not None
}
_OTHER = next((name, kind, PYTHON_SENTENCES.get(name, sentence))
              for code, name, kind, sentence in RESULTS if code is None)

PARAM = -135


def attempts_in_words(left: int) -> str:
    """`left` attempts in words: "2 attempts left", or that the card is locked."""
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
    """The exception for an argument the library would refuse, raised before the call:
    `detail` names the argument and what it must be."""
    return BadArgument(_BY_CODE[PARAM][0], PARAM, detail)


def check(result: int, context: str) -> int:
    """Raises the exception for a negative result; gives back any other."""
    if result < 0:
        raise error_for(result, context)
    return result


Function = TypeVar("Function", bound=Callable[..., Any])
_depth = threading.local()


def named(call: str) -> Callable[[Function], Function]:
    """Makes `call` (Reader.read) the `call` of any ZelmarError that leaves the function;
    only the outermost named call counts, so a failure inside present_code() is told as
    present_code()'s, not as that of the attempts_left() it made."""
    def wrap(function: Function) -> Function:
        @functools.wraps(function)
        def run(*args: Any, **kwargs: Any) -> Any:
            depth = getattr(_depth, "value", 0)
            _depth.value = depth + 1
            try:
                return function(*args, **kwargs)
            except ZelmarError as error:
                if depth == 0 and not error.call:
                    error.call = call
                    error.args = (str(error),)
                raise
            finally:
                _depth.value = depth
        return run  # type: ignore[return-value]
    return wrap


Class = TypeVar("Class", bound=type)


def calls_named(cls: Class) -> Class:
    """named() for each public method of a class (and its constructor)."""
    for attribute, value in list(vars(cls).items()):
        if isinstance(value, (staticmethod, classmethod, property)):
            continue
        if callable(value) and (not attribute.startswith("_") or attribute == "__init__"):
            label = cls.__name__ if attribute == "__init__" else f"{cls.__name__}.{attribute}"
            setattr(cls, attribute, named(label)(value))
    return cls
