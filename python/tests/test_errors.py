"""Errors in a Python caller's terms: the call that failed, the argument or the card's state,
what to do; a port that does not open says why, as the system told it."""
import errno
import os
import socket

import pytest

import zelmar32
from zelmar32.errors import PYTHON_SENTENCES, error_for
from zelmar32.testing import ReaderNotStarted, software_reader

K = b"\x01" * 8

# (what, call on a fresh sle4442 reader, exception, the message's start)
NAMED = [
    ("a count out of range", lambda r: r.read(0, 0), zelmar32.BadArgument,
     "Reader.read: IC_ERR_PARAM (-135): count must be 1 to 32767, not 0"),
    ("a DES key of the wrong length", lambda r: zelmar32.encrypt(K[:5], bytes(8)),
     zelmar32.BadArgument, "encrypt: IC_ERR_PARAM (-135): key must be 8 bytes, not 5"),
    ("a code of the wrong length", lambda r: r.as_card("sle4442").present_code(b"\xff"),
     zelmar32.BadArgument, "Sle4442.present_code: IC_ERR_PARAM (-135): code must be 3 bytes, not 1"),
    ("a write before the code", lambda r: r.write(40, b"x"), zelmar32.WrongCode,
     "Reader.write: IC_Write: READER_NEED_CODE (-199): the card wants its code presented "
     "first: call present_code() on the card object, then this call again"),
    ("a wrong code", lambda r: r.as_card("sle4442").present_code(b"\x00\x00\x00"),
     zelmar32.WrongCode, "Sle4442.present_code: IC_CheckPass_SLE4442: READER_WRONG_CODE (-197)"),
    ("another card type's call", lambda r: r.select("4406") and r.as_card("sle4442").attempts_left(),
     zelmar32.Refused, "Sle4442.attempts_left: IC_ReadCount_SLE4442: READER_WRONG_TYPE (-194): "
     "the reader is set to another card type; select() the type of the card inserted"),
]


@pytest.mark.parametrize("what, call, exception, start", NAMED, ids=[n[0] for n in NAMED])
def test_the_message_names_the_call_and_what_to_do(open_reader, what, call, exception, start):
    with pytest.raises(exception) as failure:
        call(open_reader("sle4442"))
    message = str(failure.value)
    assert message.startswith(start), message
    assert "--" not in message and "check address, count and value" not in message


def test_no_sentence_speaks_of_the_tool():
    for code in [*range(-255, 0)]:
        sentence = error_for(code).sentence
        assert "--" not in sentence and "stdin" not in sentence and " tool" not in sentence, code
    assert set(PYTHON_SENTENCES) <= {error_for(code).name for code in range(-255, 0)} | {"READER_STATUS"}


def test_a_deduction_above_32767_reaches_the_card(open_reader):
    card = open_reader("4406").as_card("4406")
    card.present_code(b"\xff\xff\xff")
    card.deduct(1000)
    # Above 32767 the amount goes in two deductions: a value short of the whole amount must
    # stop it before the first.
    with pytest.raises(zelmar32.Refused, match="the card holds 36448, less than 37000; nothing was deducted"):
        card.deduct(37000)
    assert card.value() == 36448
    card.deduct(36000)
    assert card.value() == 448


def refused_tcp_port():
    with socket.socket() as listener:  # bound, then closed: nothing listens there
        listener.bind(("127.0.0.1", 0))
        return f"tcp://127.0.0.1:{listener.getsockname()[1]}"


def regular_file(tmp_path, mode=0o644):
    path = tmp_path / "not-a-port"
    path.write_bytes(b"")
    path.chmod(mode)
    return str(path)


ROOT = os.geteuid() == 0
# (what, port maker, errno, words in the reason)
PORTS = [
    ("no such device", lambda tmp: "/nonexistent/ttyZ", errno.ENOENT, "does not exist"),
    ("a file, not a terminal", regular_file, errno.ENOTTY, "is not a serial device"),
    ("a refused connection", lambda tmp: refused_tcp_port(), errno.ECONNREFUSED, "no connection to 127.0.0.1"),
    pytest.param("no permission", lambda tmp: regular_file(tmp, 0), errno.EACCES, "permission denied",
                 marks=pytest.mark.skipif(ROOT, reason="root opens any file")),
]


@pytest.mark.parametrize("what, port, number, words", PORTS)
def test_a_port_that_does_not_open_says_why(tmp_path, what, port, number, words):
    name = port(tmp_path)
    with pytest.raises(zelmar32.PortNotOpened) as failure:
        zelmar32.Reader(name)
    error = failure.value
    assert isinstance(error, OSError)
    assert (error.errno, error.strerror) == (number, os.strerror(number))
    assert words in error.reason and error.port == name
    assert str(error).startswith("Reader: IC_InitCommDevice: PORT_NOT_OPENED: ")
    assert name in str(error)


def test_a_port_held_by_another_reader_says_so(zelmar_reader):
    path = zelmar_reader("sle4442")
    with zelmar32.Reader(path):
        with pytest.raises(zelmar32.PortNotOpened) as failure:
            zelmar32.Reader(path)
    assert "another program" in failure.value.reason or "in use" in failure.value.reason


# (what, program=, $ZELMAR32_READER, words): a program named but missing is never replaced
MISSING_PROGRAMS = [
    ("program= missing", "/nonexistent/zelmar-reader", None, "program=/nonexistent/zelmar-reader does not exist"),
    ("$ZELMAR32_READER missing", None, "/nonexistent/zelmar-reader", "ZELMAR32_READER=/nonexistent/zelmar-reader does not exist"),
    ("program= a folder", "/", None, "program=/ is not an executable file"),
]


@pytest.mark.parametrize("what, program, variable, words", MISSING_PROGRAMS,
                         ids=[m[0] for m in MISSING_PROGRAMS])
def test_a_reader_program_named_but_missing_is_an_error(monkeypatch, what, program, variable, words):
    real = os.environ["ZELMAR32_READER"]
    monkeypatch.setenv("PATH", os.path.dirname(real) + os.pathsep + os.environ.get("PATH", ""))
    if variable is None:
        monkeypatch.setenv("ZELMAR32_READER", real)
    else:
        monkeypatch.setenv("ZELMAR32_READER", variable)
    with pytest.raises(ReaderNotStarted, match=words):
        with software_reader(program=program):
            pass
