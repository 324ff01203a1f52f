"""A reader on one port, and the security calls of each card family."""
import ctypes
import enum
import os
import re
from typing import Any, Callable, Dict, Literal, Optional, Tuple, Type, Union, overload

from . import _checks as checks
from ._library import WINDOWS, load
from ._tables import CARD_CODES
from ._ports import why_not_opened
from .errors import (BadArgument, LastAttempt, PortNotOpened, Refused, WrongCode, ZelmarError,
                     calls_named, check, refused_argument)

Port = Union[int, str, "os.PathLike[str]"]

MAX_COUNT = 32767          # counts travel as signed 16-bit values
MAX_ADDRESS = 0xFFFF       # flat addresses are sent as their 16-bit value
MAX_ERASE = 2048
PROTECTED_AREA = 32        # bytes 0 to 31 carry protection flags
PAGE_BYTES = 264
MAX_PAGE = 65535


class Card(enum.IntEnum):
    """Card types, as IC_InitType takes them (SLE4442 = 1 to FLASH264 = 8).

    Reader.select() and Reader.as_card() take a member, its number or its label
    ("sle4442", "sle4428", "102", "1604", "4406", "eeprom8", "eeprom32", "flash264").
    """
    SLE4442 = 1
    SLE4428 = 2
    C102 = 3
    C1604 = 4
    C4406 = 5
    EEPROM8 = 6
    EEPROM32 = 7
    FLASH264 = 8

    @classmethod
    def of(cls, card: Union["Card", str, int]) -> "Card":
        """The Card for a member, its number (1 to 8) or its label ("sle4442", "4406").

        Args:
            card: a Card, 1 to 8, or a label.

        Returns:
            The Card member.

        Raises:
            BadArgument: an unknown label or a number outside 1 to 8.
            TypeError: neither a string nor an integer.
        """
        if isinstance(card, str):
            for member in cls:
                if card.lower() in (member.name.lower(), member.name.lower().lstrip("c")):
                    return member
            raise refused_argument(
                f"card must be one of {', '.join(m.label for m in cls)}, not {card!r}")
        return cls(checks.integer("card", card, 1, len(cls)))

    @property
    def label(self) -> str:
        """The name the tools use for this card type: "sle4442", "102", "eeprom8"."""
        return self.name.lower().lstrip("c")


@calls_named
class Reader:
    """One open reader: a context manager over one handle of the library.

    Args:
        port: a number as IC_InitComm takes it (0 is COM1, 2 is COM3, up to 19); a name
            COM1 to COM256 (or \\.\COMn); a reader on the network as tcp://host:port
            (ser2net); or, not on Windows, a device path such as /dev/ttyUSB0 or the path
            the software reader prints.

    Raises:
        PortNotOpened: the port could not be opened (missing, held by another program,
            no serial device); it carries errno, strerror and the reason in words.
        BadArgument: a number outside 0 to 19, COM0 or above COM256, an empty path, or a
            device path on Windows.
        TypeError: a port that is neither a number, a string nor a path.
        LibraryNotFound: the zelmar32 library could not be loaded.

    Every call of the reader raises a ZelmarError subclass when it fails: BadArgument
    for arguments refused before anything is sent, ReaderTimeout, LineError, Refused,
    WriteNotHeld, WrongCode. Calls on one Reader must not overlap; use one per thread.
    Opening sends nothing to the reader; close() (or leaving the with block) closes the
    port.
    """

    def __init__(self, port: Port) -> None:
        self._lib = load()
        self._handle: Optional[int] = None
        self.port = port
        handle = self._open(port)
        if handle == -1:
            name = os.fspath(port) if isinstance(port, os.PathLike) else port
            shown = f"COM{name + 1}" if isinstance(name, int) else name
            number, strerror, reason = why_not_opened(shown)
            raise PortNotOpened(shown, reason, number, strerror,
                                "IC_InitComm" if isinstance(name, int) else "IC_InitCommDevice")
        self._handle = handle

    def _open(self, port: Port) -> int:
        if isinstance(port, bool):
            raise TypeError("port must be a number, a COM name or a device path, not bool")
        if isinstance(port, int):
            # The library opens COM1 for any number it does not know; refuse those instead.
            return int(self._lib.IC_InitComm(checks.integer("port", port, 0, 19)))
        if isinstance(port, os.PathLike):
            port = os.fspath(port)
        if not isinstance(port, str):
            raise TypeError(f"port must be a number, a COM name or a device path, "
                            f"not {type(port).__name__}")
        com = re.fullmatch(r"(?i)(?:\\\\\.\\)?com([0-9]+)", port)
        if com:
            number = checks.integer("COM port", int(com.group(1)), 1, 256)
            # IC_InitComm names COM1 to COM20; the ones above go by name.
            if number <= 20:
                return int(self._lib.IC_InitComm(number - 1))
            return int(self._lib.IC_InitCommDevice(f"COM{number}".encode()))
        if not port or "\0" in port:
            raise refused_argument(f"port {port!r} is no device path")
        if WINDOWS and not port.lower().startswith("tcp://"):
            raise refused_argument(f"port must be COM1 to COM256 or tcp://host:port on Windows, "
                                   f"not {port!r}")
        return int(self._lib.IC_InitCommDevice(os.fsencode(port)))

    # --- the handle ---

    @property
    def handle(self) -> int:
        """The library's handle of the open port.

        Raises:
            ValueError: the reader is closed.
        """
        if self._handle is None:
            raise ValueError("the reader is closed")
        return self._handle

    @property
    def closed(self) -> bool:
        """True once close() has run."""
        return self._handle is None

    def close(self) -> None:
        """Closes the port (IC_ExitComm); a second close does nothing.

        Raises:
            Refused: the system would not close the port (the handle is given up all the same).
        """
        if self._handle is not None:
            handle, self._handle = self._handle, None
            check(self._lib.IC_ExitComm(handle), "IC_ExitComm")

    def __enter__(self) -> "Reader":
        """The reader itself, for a with block."""
        return self

    def __exit__(self, *exc: Any) -> None:
        """Closes the reader at the end of the with block."""
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        return f"<zelmar32.Reader {self.port!r}{' closed' if self.closed else ''}>"

    def _call(self, name: str, *args: Any) -> int:
        return check(getattr(self._lib, name)(self.handle, *args), name)

    # --- reader status and card control ---

    def status(self) -> bool:
        """Polls the reader (IC_Status): is a card inserted?

        Returns:
            True when a card is in the reader; False when none is, or the reader is busy.

        Raises:
            ReaderTimeout: no answer in three attempts (about 15 s on a serial port).
            Refused: the reader answered with a byte that means neither.
            LineError: the port failed.
        """
        return self._call("IC_Status") == 1

    def power_down(self) -> None:
        """Powers the card down (IC_Down); the next command powers it up, and codes are
        needed again.

        Raises:
            ZelmarError: the reader refused, or the exchange failed.
        """
        self._call("IC_Down")

    def eject(self) -> None:
        """Pushes the card out (IC_Pushout).

        Raises:
            ZelmarError: the reader refused (no card, for instance), or the exchange failed.
        """
        self._call("IC_Pushout")

    # The object select() and as_card() give, for a type checker: the card's own class for
    # a Card member, a name the tools use or a card number.
    @overload
    def select(self, card: Literal[Card.SLE4442, "sle4442", 1]) -> "Sle4442": ...
    @overload
    def select(self, card: Literal[Card.SLE4428, "sle4428", 2]) -> "Sle4428": ...
    @overload
    def select(self, card: Literal[Card.C102, "102", 3]) -> "Card102": ...
    @overload
    def select(self, card: Literal[Card.C1604, "1604", 4]) -> "Card1604": ...
    @overload
    def select(self, card: Literal[Card.C4406, "4406", 5]) -> "Card4406": ...
    @overload
    def select(self, card: Literal[Card.EEPROM8, Card.EEPROM32, Card.FLASH264, "eeprom8",
                                   "eeprom32", "flash264", 6, 7, 8]) -> "MemoryCard": ...
    @overload
    def select(self, card: Union[Card, str, int]) -> "CardFamily": ...

    def select(self, card: Union[Card, str, int]) -> "CardFamily":
        """Sets the reader to a card type (IC_InitType), which powers the card up.

        Args:
            card: a Card, its number or its label ("sle4442", "102", "4406", "flash264").

        Returns:
            The object for that card's own calls: Sle4442, Sle4428, Card102, Card1604,
            Card4406, or MemoryCard for the EEPROM and flash cards.

        Raises:
            BadArgument: an unknown card type.
            Refused: the reader does not take the type.
        """
        kind = Card.of(card)
        self._call("IC_InitType", int(kind))
        return self.as_card(kind)

    @overload
    def as_card(self, card: Literal[Card.SLE4442, "sle4442", 1]) -> "Sle4442": ...
    @overload
    def as_card(self, card: Literal[Card.SLE4428, "sle4428", 2]) -> "Sle4428": ...
    @overload
    def as_card(self, card: Literal[Card.C102, "102", 3]) -> "Card102": ...
    @overload
    def as_card(self, card: Literal[Card.C1604, "1604", 4]) -> "Card1604": ...
    @overload
    def as_card(self, card: Literal[Card.C4406, "4406", 5]) -> "Card4406": ...
    @overload
    def as_card(self, card: Literal[Card.EEPROM8, Card.EEPROM32, Card.FLASH264, "eeprom8",
                                    "eeprom32", "flash264", 6, 7, 8]) -> "MemoryCard": ...
    @overload
    def as_card(self, card: Union[Card, str, int]) -> "CardFamily": ...

    def as_card(self, card: Union[Card, str, int]) -> "CardFamily":
        """The object for a card type's own calls, without telling the reader anything
        (for a reader that was set to the type before).

        Args:
            card: a Card, its number or its label.

        Returns:
            Sle4442, Sle4428, Card102, Card1604, Card4406 or MemoryCard.

        Raises:
            BadArgument: an unknown card type.
        """
        kind = Card.of(card)
        return FAMILIES.get(kind, MemoryCard)(self, kind)

    # --- flat memory ---

    def read(self, address: int, count: int) -> bytes:
        """Reads card memory (IC_Read): one exchange per 256 bytes.

        Args:
            address: the first byte, 0 to 65535.
            count: the number of bytes, 1 to 32767; address + count may not pass 65536.

        Returns:
            Exactly `count` bytes: a reply of more or fewer bytes than asked never passes.

        Raises:
            BadArgument: an address or count out of range, or a request past 65535 (nothing
                is sent); or the reader's "address outside the card".
            LineError: a reply of the wrong length, a garbled reply or a failed port.
            ReaderTimeout: the reader did not answer in time.
            Refused: the reader or card refused (no card, another card type).
        """
        address = checks.integer("address", address, 0, MAX_ADDRESS)
        count = checks.integer("count", count, 1, MAX_COUNT)
        checks.stretch(address, count)
        buffer = ctypes.create_string_buffer(count)
        self._call("IC_Read", address, count, buffer)
        return buffer.raw

    def write(self, address: int, data: bytes) -> None:
        """Writes card memory and verifies it (IC_Write): one exchange per 250 bytes,
        every byte compared with what the reader reports back once all have gone out.

        Args:
            address: the first byte, 0 to 65535.
            data: 1 to 32767 bytes; address + len(data) may not pass 65536.

        Raises:
            WriteNotHeld: the card kept other bytes (a protected byte, for instance), or a
                byte was not reported back; the chunks before stay written.
            WrongCode: the card wants its code presented first.
            BadArgument: an address or data out of range (nothing is sent).
            ReaderTimeout, LineError, Refused: as for read().
        """
        address = checks.integer("address", address, 0, MAX_ADDRESS)
        data = checks.data("data", data, 1, MAX_COUNT)
        checks.stretch(address, len(data))
        self._call("IC_Write", address, len(data), data)

    def erase(self, address: int, count: int) -> None:
        """Sets `count` bytes to FF (IC_Erase), verified as write() verifies.

        Args:
            address: the first byte, 0 to 65535.
            count: 1 to 2048 bytes, ending by address 65535.

        Raises:
            WriteNotHeld, WrongCode, BadArgument, ReaderTimeout, LineError, Refused: as for
                write(). The 102 card has its own Card102.erase().
        """
        address = checks.integer("address", address, 0, MAX_ADDRESS)
        count = checks.integer("count", count, 1, MAX_ERASE)
        checks.stretch(address, count)
        self._call("IC_Erase", address, count)

    @staticmethod
    def _value_address(address: int) -> int:
        """The address of a 4-byte value, all four bytes within the address space."""
        address = checks.integer("address", address, 0, MAX_ADDRESS)
        checks.stretch(address, 4)
        return address

    def read_int(self, address: int) -> int:
        """The 4 bytes at `address` as a signed 32-bit integer, low byte first
        (IC_Read_Int).

        Args:
            address: the first of the four bytes, 0 to 65532.

        Returns:
            The integer.

        Raises:
            LineError: a reply of other than four bytes.
            BadArgument, ReaderTimeout, Refused: as for read().
        """
        value = ctypes.c_int()
        self._call("IC_Read_Int", self._value_address(address), ctypes.byref(value))
        return value.value

    def write_int(self, address: int, value: int) -> None:
        """Writes a signed 32-bit integer at `address`, low byte first, verified
        (IC_Write_Int).

        Args:
            address: the first of the four bytes, 0 to 65532.
            value: -2**31 to 2**31 - 1.

        Raises:
            WriteNotHeld, WrongCode, BadArgument, ReaderTimeout, LineError, Refused: as for
                write().
        """
        address = self._value_address(address)
        self._call("IC_Write_Int", address, checks.integer("value", value, -2**31, 2**31 - 1))

    def read_float(self, address: int) -> float:
        """The 4 bytes at `address` as an IEEE 754 single-precision number, low byte
        first (IC_Read_Float).

        Args:
            address: the first of the four bytes, 0 to 65532.

        Returns:
            The number.

        Raises:
            LineError: a reply of other than four bytes.
            BadArgument, ReaderTimeout, Refused: as for read().
        """
        value = ctypes.c_float()
        self._call("IC_Read_Float", self._value_address(address), ctypes.byref(value))
        return value.value

    def write_float(self, address: int, value: float) -> None:
        """Writes `value` as an IEEE 754 single-precision number at `address`, low byte
        first, verified (IC_Write_Float).

        Args:
            address: the first of the four bytes, 0 to 65532.
            value: the number (rounded to single precision).

        Raises:
            WriteNotHeld, WrongCode, BadArgument, ReaderTimeout, LineError, Refused: as for
                write().
        """
        address = self._value_address(address)
        self._call("IC_Write_Float", address, checks.real("value", value))

    # --- protection of bytes 0 to 31 ---

    def read_protection(self, address: int, count: int) -> bytes:
        """The protection flags of bytes 0 to 31 (SLE4442; IC_ReadProtection).

        Args:
            address: the first byte, 0 to 31.
            count: the number of flags, 1 to 32 - address.

        Returns:
            One flag per byte as the reader reports it (the software reader: 1 protected,
            0 writable).

        Raises:
            LineError: a reply of the wrong length.
            BadArgument, ReaderTimeout, Refused: as for read().
        """
        address = checks.integer("address", address, 0, PROTECTED_AREA - 1)
        count = checks.integer("count", count, 1, PROTECTED_AREA - address)
        buffer = ctypes.create_string_buffer(count)
        self._call("IC_ReadProtection", address, count, buffer)
        return buffer.raw

    def protect(self, address: int, data: bytes) -> bytes:
        """Protects bytes within 0 to 31, for good (SLE4442; IC_WriteProtection): those
        whose present values `data` gives.

        Args:
            address: the first byte, 0 to 31.
            data: the bytes' present contents, 1 to 32 - address bytes.

        Returns:
            The reader's reply (the software reader answers with the flags now set).

        Raises:
            Refused: the reader refused or the exchange failed (the library does not say
                which: read the flags back with read_protection()).
            LineError: a reply of fewer flags than bytes.
            BadArgument: an address or data out of range.
        """
        address = checks.integer("address", address, 0, PROTECTED_AREA - 1)
        data = checks.data("data", data, 1, PROTECTED_AREA - address)
        buffer = ctypes.create_string_buffer(data, len(data))
        self._call("IC_WriteProtection", address, len(data), buffer)
        return buffer.raw

    def read_with_protection(self, address: int, count: int) -> Tuple[bytes, bytes]:
        """Bytes and their protection flags (SLE4428; IC_ReadWithProtection).

        Args:
            address: the first byte, 0 to 255.
            count: 1 to 255.

        Returns:
            (data, flags): `count` bytes each; a flag is 1 for a protected byte.

        Raises:
            LineError: a reply of other than `count` bytes.
            BadArgument, ReaderTimeout, Refused: as for read().
        """
        address = checks.integer("address", address, 0, 255)
        count = checks.integer("count", count, 1, 255)
        buffer = ctypes.create_string_buffer(2 * count)
        self._call("IC_ReadWithProtection", address, count, buffer)
        # The library hands the flags over as the characters '0' and '1'.
        return buffer.raw[:count], bytes((b - 0x30) & 0xFF for b in buffer.raw[count:])

    def write_with_protection(self, address: int, data: bytes) -> bytes:
        """Writes bytes and protects each one written (SLE4428; IC_WriteWithProtection).
        Nothing is compared: look at what comes back.

        Args:
            address: the first byte, 0 to 65535.
            data: 1 to 32767 bytes, ending by address 65535.

        Returns:
            What the reader reported as stored, one byte per byte written.

        Raises:
            LineError: a report shorter than its chunk.
            WrongCode, BadArgument, ReaderTimeout, Refused: as for write().
        """
        address = checks.integer("address", address, 0, MAX_ADDRESS)
        data = checks.data("data", data, 1, MAX_COUNT)
        checks.stretch(address, len(data))
        buffer = ctypes.create_string_buffer(data, len(data))
        self._call("IC_WriteWithProtection", address, len(data), buffer)
        return buffer.raw

    # --- EEPROM writes split at the first page boundary ---

    def write_page_aligned(self, address: int, data: bytes, page_size: int = 8) -> None:
        """Writes on an EEPROM of 8- or 32-byte pages (IC_Write24, IC_Write64): the bytes
        up to the end of the first page go in a write of their own, each verified.

        Args:
            address: the first byte, 0 to 32767.
            data: 1 to 32767 bytes.
            page_size: 8 (IC_Write24) or 32 (IC_Write64).

        Raises:
            WriteNotHeld, WrongCode, BadArgument, ReaderTimeout, LineError, Refused: as for
                write().
        """
        page_size = checks.one_of("page_size", page_size, (8, 32))
        address = checks.integer("address", address, 0, 32767)
        data = checks.data("data", data, 1, MAX_COUNT)
        self._call("IC_Write24" if page_size == 8 else "IC_Write64", address, len(data), data)

    # --- memory in pages of 264 bytes ---

    @staticmethod
    def _paged(page: int, offset: int, count: int) -> Tuple[int, int, int]:
        page = checks.integer("page", page, 0, MAX_PAGE)
        offset = checks.integer("offset", offset, 0, PAGE_BYTES - 1)
        count = checks.integer("count", count, 1, MAX_COUNT)
        last = page + (offset + count - 1) // PAGE_BYTES
        if last > MAX_PAGE:
            raise refused_argument(f"the request ends in page {last}, past {MAX_PAGE}")
        return page, offset, count

    def read_pages(self, page: int, offset: int, count: int) -> bytes:
        """Reads the 264-byte-page flash card (IC_DirectRead), going on into the pages
        after `page`; each chunk after a page select.

        Args:
            page: the first page, 0 to 65535.
            offset: the first byte in it, 0 to 263.
            count: 1 to 32767, ending by page 65535.

        Returns:
            Exactly `count` bytes.

        Raises:
            ZelmarError: a reply of the wrong length (its code is minus the bytes it held),
                a time-out, a refusal; BadArgument for arguments out of range.
        """
        page, offset, count = self._paged(page, offset, count)
        buffer = ctypes.create_string_buffer(count)
        self._call("IC_DirectRead", page, offset, count, buffer)
        return buffer.raw

    def write_pages(self, page: int, offset: int, data: bytes, buffered: bool = False) -> None:
        """Writes the 264-byte-page flash card from `offset` in `page` on, each chunk
        compared with the reply at once.

        Args:
            page: the first page, 0 to 65535.
            offset: the first byte in it, 0 to 263.
            data: 1 to 32767 bytes, ending by page 65535.
            buffered: True writes through the card's buffer (IC_WriteByBuffer); False,
                directly (IC_DirectWrite).

        Raises:
            Refused: a reply differs from its chunk (IC_ERR_FAIL); the chunks before stay
                written. Read a write that matters back with read_pages().
            BadArgument, ReaderTimeout, LineError: as for read().
        """
        data = checks.data("data", data, 1, MAX_COUNT)
        page, offset, count = self._paged(page, offset, len(data))
        self._call("IC_WriteByBuffer" if buffered else "IC_DirectWrite", page, offset, count, data)


@calls_named
class CardFamily:
    """The calls of one card type on a Reader, as Reader.select() gives them.

    Args:
        reader: the open Reader.
        kind: the Card type.
    """

    def __init__(self, reader: Reader, kind: Card) -> None:
        self.reader = reader
        self.kind = kind

    def __repr__(self) -> str:
        return f"<zelmar32.{type(self).__name__} on {self.reader!r}>"

    def _call(self, name: str, *args: Any) -> int:
        return self.reader._call(name, *args)


class MemoryCard(CardFamily):
    """EEPROM and flash cards: no codes; use the Reader's memory calls (read(),
    write(), write_page_aligned(), read_pages(), write_pages()).
    """


def _codes(card: str) -> Dict[int, int]:
    """The card's codes, key to bytes, from the library's card table (key 0: its own code)."""
    return dict(CARD_CODES[card])


@calls_named
class _CodedCard(CardFamily):
    CODE_BYTES = 0

    def attempts_left(self) -> int:
        raise NotImplementedError

    def _present(self, call: Callable[[], Any], attempts: Optional[Callable[[], int]],
                 spend_last_attempt: bool) -> None:
        """Runs a code call after a look at the error counter: a locked card is not asked,
        the last attempt is spent only when the caller says so. A refused code comes out
        with the attempts left, when the counter can still be read."""
        before: Optional[int] = None
        if attempts is not None:
            try:
                before = attempts()
            except ZelmarError:
                pass  # no counter to read: the card says for itself
        if before == 0:
            raise WrongCode("CARD_LOCKED", None, "the card is locked: its error counter has no "
                            "attempts left, so it takes this code no more", attempts_left=0)
        if before == 1 and not spend_last_attempt:
            raise LastAttempt("LAST_ATTEMPT", None, "a wrong code now locks the card for good; "
                              "nothing was sent: make sure of the code, then call "
                              "present_code() again with spend_last_attempt=True",
                              attempts_left=1)
        try:
            call()
        except WrongCode as error:
            if attempts is not None:
                try:
                    error.attempts_left = attempts()
                except ZelmarError:
                    pass
            raise error


@calls_named
class Sle4442(_CodedCard):
    """SLE4442: 256 bytes, a 3-byte code and an error counter of 3 attempts."""
    CODE_BYTES = _codes("sle4442")[0]

    def present_code(self, code: bytes, *, spend_last_attempt: bool = False) -> None:
        """Presents the code (IC_CheckPass_SLE4442), after a look at the error counter.

        Args:
            code: the 3 code bytes.
            spend_last_attempt: with one attempt left, send the code all the same.

        Raises:
            WrongCode: the card refused the code (`attempts_left` says how many remain), or
                is locked (then nothing is sent).
            LastAttempt: one attempt is left and `spend_last_attempt` is False; nothing sent.
            BadArgument: a code of the wrong length.
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        code = checks.code("code", code, self.CODE_BYTES)
        self._present(lambda: self._call("IC_CheckPass_SLE4442", code), self.attempts_left,
                      spend_last_attempt)

    def change_code(self, code: bytes) -> None:
        """Sets a new code (IC_ChangePass_SLE4442).

        The current code must have been presented since the card was powered up.

        Args:
            code: the 3 bytes of the new code.

        Raises:
            WrongCode: the current code was not presented.
            BadArgument: a code of the wrong length.
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        self._call("IC_ChangePass_SLE4442", checks.code("code", code, self.CODE_BYTES))

    def attempts_left(self) -> int:
        """The attempts left before the card locks (IC_ReadCount_SLE4442): the set bits of its error
        counter.

        Returns:
            0 to 3 (0: locked).

        Raises:
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        return self._call("IC_ReadCount_SLE4442")


@calls_named
class Sle4428(_CodedCard):
    """SLE4428: 1024 bytes, a 2-byte code and an error counter of 8 attempts."""
    CODE_BYTES = _codes("sle4428")[0]

    def present_code(self, code: bytes, *, spend_last_attempt: bool = False) -> None:
        """Presents the code (IC_CheckPass_SLE4428), after a look at the error counter.

        Args:
            code: the 2 code bytes.
            spend_last_attempt: with one attempt left, send the code all the same.

        Raises:
            WrongCode: the card refused the code (`attempts_left` says how many remain), or
                is locked (then nothing is sent).
            LastAttempt: one attempt is left and `spend_last_attempt` is False; nothing sent.
            BadArgument: a code of the wrong length.
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        code = checks.code("code", code, self.CODE_BYTES)
        self._present(lambda: self._call("IC_CheckPass_SLE4428", code), self.attempts_left,
                      spend_last_attempt)

    def change_code(self, code: bytes) -> None:
        """Sets a new code (IC_ChangePass_SLE4428).

        The current code must have been presented since the card was powered up.

        Args:
            code: the 2 bytes of the new code.

        Raises:
            WrongCode: the current code was not presented.
            BadArgument: a code of the wrong length.
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        self._call("IC_ChangePass_SLE4428", checks.code("code", code, self.CODE_BYTES))

    def attempts_left(self) -> int:
        """The attempts left before the card locks (IC_ReadCount_SLE4428): the set bits of its error
        counter.

        Returns:
            0 to 8 (0: locked).

        Raises:
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        return self._call("IC_ReadCount_SLE4428")


@calls_named
class Card102(_CodedCard):
    """102 card: a 2-byte card code, the AZ codes of zones 1 (6 bytes) and 2 (4 bytes), an
    error counter, erase at even addresses, and a fuse."""
    CODE_BYTES = _codes("102")[0]
    ZONE_CODE_BYTES = {zone: n for zone, n in _codes("102").items() if zone != 0}

    def _code(self, code: bytes, zone: Optional[int]) -> Tuple[Optional[int], bytes]:
        if zone is None:
            return None, checks.code("code", code, self.CODE_BYTES)
        zone = checks.one_of("zone", zone, tuple(self.ZONE_CODE_BYTES))
        return zone, checks.code(f"zone {zone} code", code, self.ZONE_CODE_BYTES[zone])

    def present_code(self, code: bytes, zone: Optional[int] = None, *,
                     spend_last_attempt: bool = False) -> None:
        """Presents the card code, or with `zone` that zone's AZ code, after a look at the
        error counter (IC_CheckPass_102, IC_CheckAZPass_102).

        Args:
            code: the code bytes: 2 for the card code, 6 for zone 1, 4 for zone 2.
            zone: None for the card code, 1 or 2 for a zone's AZ code (taken only after the
                card code).
            spend_last_attempt: with one attempt left, send the code all the same.

        Raises:
            WrongCode: the card refused the code (`attempts_left` says how many remain), or
                is locked (then nothing is sent).
            LastAttempt: one attempt is left and `spend_last_attempt` is False; nothing sent.
            BadArgument: a code of the wrong length, a zone other than 1 or 2.
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        zone, code = self._code(code, zone)
        if zone is None:
            self._present(lambda: self._call("IC_CheckPass_102", code), self.attempts_left,
                          spend_last_attempt)
        else:
            self._present(lambda: self._call("IC_CheckAZPass_102", zone, code),
                          self.attempts_left, spend_last_attempt)

    def change_code(self, code: bytes, zone: Optional[int] = None) -> None:
        """Sets a new code (IC_ChangePass_102, IC_ChangeAZPass_102).

        The current code must have been presented since the card was powered up. The old
        code is wiped to FF first and the new one written only when that held; each write
        is verified.

        Args:
            code: the bytes of the new code: 2 for the card code, 6 for zone 1, 4 for zone 2.
            zone: None for the card code, 1 or 2 for a zone's AZ code.

        Raises:
            WrongCode: the current code was not presented.
            WriteNotHeld: the card kept other bytes.
            BadArgument: a code of the wrong length, a zone other than 1 or 2.
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        zone, code = self._code(code, zone)
        if zone is None:
            self._call("IC_ChangePass_102", code)
        else:
            self._call("IC_ChangeAZPass_102", zone, code)

    def attempts_left(self) -> int:
        """The attempts left before the card locks (IC_ReadCount_102): the set bits of its error
        counter (its high four bits).

        Returns:
            0 to 4 (0: locked).

        Raises:
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        return self._call("IC_ReadCount_102")

    def erase(self, address: int, count: int) -> None:
        """Erases bytes of the 102 card (IC_Erase_102): a verified write of FF bytes.

        Args:
            address: the first byte, even.
            count: 2 to 178, even.

        Raises:
            BadArgument: an odd address or count, or a count out of range (nothing sent).
            WriteNotHeld, WrongCode, ReaderTimeout, LineError, Refused: as for
                Reader.write().
        """
        address = checks.integer("address", address, 0, MAX_ADDRESS - 1)
        count = checks.integer("count", count, 2, 178)
        if address % 2 or count % 2:
            raise refused_argument(
                f"a 102 erase needs an even address and length, not {address} and {count}")
        self._call("IC_Erase_102", address, count)

    def blow_fuse(self) -> None:
        """Blows the card's fuse (IC_Fuse_102): personalisation ends for good.

        Raises:
            Refused: the reader refused; ReaderTimeout, LineError: the exchange failed.
        """
        self._call("IC_Fuse_102")


@calls_named
class Card1604(_CodedCard):
    """1604 card: nine 2-byte codes by selector, error counters behind some, and a fuse."""
    CODE_BYTES = _codes("1604")[0]
    SELECTORS = tuple(_codes("1604"))
    COUNTED = (0, 1, 11, 12, 13, 14)

    def present_code(self, code: bytes, selector: int = 0, *,
                     spend_last_attempt: bool = False) -> None:
        """Presents the code of `selector` (IC_CheckPass_1604), after a look at the error counter.

        Args:
            code: the 2 code bytes.
            selector: 0 (the card code), 1 to 4 or 11 to 14 (zone codes, taken only after
                the card code).
            spend_last_attempt: with one attempt left, send the code all the same.

        Raises:
            WrongCode: the card refused the code (`attempts_left` says how many remain), or
                is locked (then nothing is sent).
            LastAttempt: one attempt is left and `spend_last_attempt` is False; nothing sent.
            BadArgument: a code of the wrong length, a selector outside the table.
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        selector = checks.one_of("selector", selector, self.SELECTORS)
        code = checks.code("code", code, self.CODE_BYTES)
        attempts = (lambda: self.attempts_left(selector)) if selector in self.COUNTED else None
        self._present(lambda: self._call("IC_CheckPass_1604", selector, code), attempts,
                      spend_last_attempt)

    def change_code(self, code: bytes, selector: int = 0) -> None:
        """Sets a new code (IC_ChangePass_1604).

        The current code must have been presented since the card was powered up. It is a
        2-byte write confirmed by the reader's status alone: present the new code before
        relying on it.

        Args:
            code: the 2 bytes of the new code.
            selector: 0, 1 to 4 or 11 to 14.

        Raises:
            WrongCode: the current code was not presented.
            BadArgument: a code of the wrong length, a selector outside the table.
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        selector = checks.one_of("selector", selector, self.SELECTORS)
        self._call("IC_ChangePass_1604", selector, checks.code("code", code, self.CODE_BYTES))

    def attempts_left(self, selector: int = 0) -> int:
        """The attempts left before the card locks (IC_ReadCount_1604): the set bits of its error
        counter for `selector` (0, 1 or 11 to 14; 2 to 4 have none).

        Args:
            selector: 0, 1 or 11 to 14.

        Returns:
            0 to 8 (0: locked).

        Raises:
            BadArgument: a selector without a counter.
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        return self._call("IC_ReadCount_1604", checks.one_of("selector", selector, self.COUNTED))

    def blow_fuse(self) -> None:
        """Blows the card's fuse (IC_Fuse_1604): personalisation ends for good.

        Raises:
            Refused: the reader refused; ReaderTimeout, LineError: the exchange failed.
        """
        self._call("IC_Fuse_1604")


@calls_named
class Card4406(_CodedCard):
    """4406 counter card: a value that only goes down, a 3-byte password and its counter."""
    CODE_BYTES = _codes("4406")[0]
    MAX_VALUE = 37448
    MAX_PERSONALISED = MAX_VALUE - 4096  # what stage 0 can hold once its fuse bit is clear

    def present_code(self, code: bytes, *, spend_last_attempt: bool = False) -> None:
        """Presents the 3-byte password (IC_CheckPass_4406), after a look at the error counter.

        Args:
            code: the 3 code bytes.
            spend_last_attempt: with one attempt left, send the code all the same.

        Raises:
            WrongCode: the card refused the code (`attempts_left` says how many remain), or
                is locked (then nothing is sent).
            LastAttempt: one attempt is left and `spend_last_attempt` is False; nothing sent.
            BadArgument: a code of the wrong length.
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        code = checks.code("code", code, self.CODE_BYTES)
        self._present(lambda: self._call("IC_CheckPass_4406", code), self.attempts_left,
                      spend_last_attempt)

    def attempts_left(self) -> int:
        """The attempts left before the card locks (IC_ReadCount_4406): the set bits of its error
        counter byte.

        Returns:
            0 to 8 (0: locked).

        Raises:
            ReaderTimeout, LineError, Refused: the exchange failed.
        """
        return self._call("IC_ReadCount_4406")

    def value(self) -> int:
        """The counter's value (IC_RValue): each of its five stages' set bits times the
        stage's weight (4096, 512, 64, 8, 1).

        Returns:
            0 to 37448.

        Raises:
            LineError: a reply of other than five bytes.
            ReaderTimeout, Refused: the exchange failed.
        """
        result = int(self.reader._lib.IC_RValue(self.reader.handle))
        # Values from 32768 up come as their 16-bit pattern, below -255.
        if -255 <= result < 0:
            check(result, "IC_RValue")
        return result & 0xFFFF

    def deduct(self, amount: int) -> None:
        """Deducts `amount` from the value (IC_DEValue), writing only a counter pattern the
        card accepts, worth exactly the old value less `amount`.

        The library settles a write whose reply was lost by reading the counter back, so a
        deduction the card took is not reported as failed. It deducts at most 32767 at a
        time, so a larger amount goes in two deductions, after a check of the value.

        Args:
            amount: 0 to 37448.

        Raises:
            Refused: an amount above the value (name BALANCE, saying the value); nothing
                is written. Other refusals of the card or reader.
            BadArgument: an amount out of range.
            ReaderTimeout, LineError, WriteNotHeld: the deduction could not be made or
                read back; read value() before trying again (the message says how much of
                a two-part deduction was made).
        """
        amount = checks.integer("amount", amount, 0, self.MAX_VALUE)
        if amount > MAX_COUNT:
            held = self.value()
            if amount > held:
                raise self._short(held, amount, "IC_RValue")
        done = 0
        for part in (min(amount, MAX_COUNT), amount - min(amount, MAX_COUNT)):
            if done and not part:
                break
            try:
                self._call("IC_DEValue", part)
            except Refused as error:
                held_now = self._value_after(error) if not done else None
                if held_now is not None and part > held_now:
                    raise self._short(held_now, amount, error.context) from None
                raise self._partly(error, done, amount)
            except ZelmarError as error:
                raise self._partly(error, done, amount)
            done += part

    @staticmethod
    def _short(held: int, amount: int, context: str) -> Refused:
        return Refused("BALANCE", -1, f"the card holds {held}, less than {amount}; nothing "
                       "was deducted", context)

    @staticmethod
    def _partly(error: ZelmarError, done: int, amount: int) -> ZelmarError:
        if done:
            error.sentence += (f"; {done} of the {amount} had been deducted before: read "
                               f"value() before deducting the rest")
            error.args = (str(error),)
        return error

    def personalise(self, value: int) -> None:
        """Blows the fuse bit and leaves `value` on the card, for good (IC_Fuse_4406).

        Args:
            value: 0 to 33352, and no more than the card holds with its fuse bit clear.

        Raises:
            BadArgument: a value above what the card can hold once its fuse bit is clear
                (saying the card's value); nothing is written.
            ZelmarError: a step failed; after the fuse write the fuse is blown, so read
                value() to see where the card stands.
        """
        value = checks.integer("value", value, 0, self.MAX_PERSONALISED)
        try:
            self._call("IC_Fuse_4406", value)
        except BadArgument as error:
            held = self._value_after(error)
            if held is not None and value > held:
                raise BadArgument(error.name, error.code, f"the card holds {held}; a counter "
                                  f"only goes down, so it cannot be left at {value}; nothing "
                                  "was written", error.context) from None
            raise

    def _value_after(self, failure: ZelmarError) -> Optional[int]:
        """The value, read to explain a failure; None when it cannot be read."""
        try:
            return self.value()
        except ZelmarError:
            return None


FAMILIES: Dict[Card, Type[CardFamily]] = {
    Card.SLE4442: Sle4442, Card.SLE4428: Sle4428, Card.C102: Card102, Card.C1604: Card1604,
    Card.C4406: Card4406,
}
