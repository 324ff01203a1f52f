"""The software reader as a test fixture: test scripts against a card without hardware.

    from zelmar32.testing import software_reader
    with software_reader("4406", image={"card": "4406", ...}) as path:
        with zelmar32.Reader(path) as reader:
            ...

With pytest, add `pytest_plugins = ["zelmar32.testing"]` to a conftest.py and take the
`zelmar_reader` fixture: `path = zelmar_reader("sle4442", faults={"nak": 2})` starts a reader
that is stopped when the test ends.

The zelmar-reader program is taken from `program=`, else from $ZELMAR32_READER, else from
the PATH; a program named but missing raises ReaderNotStarted.
"""
import contextlib
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path
from typing import Any, Callable, Iterator, List, Mapping, Optional, Sequence, Union

PathLike = Union[str, "os.PathLike[str]"]
Image = Union[PathLike, Mapping[str, Any], None]

CARDS = ("sle4442", "sle4428", "102", "1604", "4406", "eeprom8", "eeprom32", "flash264")
# Fault switches of zelmar-reader, by option; each takes a count (delay: STEP:MS[:N]).
FAULTS = ("busy", "go-ahead-aa", "nak", "silent", "refuse", "drop", "duplicate", "short",
          "byte-position", "tear", "tear-times", "delay", "turnaround-us", "execute-us")
START_SECONDS = 10.0
STOP_SECONDS = 10.0


class ReaderNotStarted(RuntimeError):
    """zelmar-reader could not be found, or did not start."""


def find_program(program: Optional[PathLike] = None) -> str:
    """The zelmar-reader program to run: `program`, else $ZELMAR32_READER, else
    zelmar-reader on the PATH. A program named by either must be there: no other is run in
    its place.

    Args:
        program: the program's path, or None.

    Returns:
        The program's path.

    Raises:
        ReaderNotStarted: the program named does not exist or cannot be run, or none is on
            the PATH.
    """
    for candidate, where in ((program, "program="), (os.environ.get("ZELMAR32_READER"),
                                                     "ZELMAR32_READER=")):
        if candidate:
            if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
                return os.fspath(candidate)
            state = "does not exist" if not os.path.exists(candidate) else "is not an executable file"
            raise ReaderNotStarted(f"{where}{os.fspath(candidate)} {state}; name the "
                                   "zelmar-reader program, or leave it unset to take the one "
                                   "on the PATH")
    found = shutil.which("zelmar-reader")
    if found:
        return found
    raise ReaderNotStarted("cannot find zelmar-reader: it is not on the PATH, and neither "
                           "program= nor ZELMAR32_READER names it (the zelmar-tools package "
                           "installs it)")


def _arguments(card: str, image: Optional[str], save: bool, faults: Mapping[str, Any],
               no_select: bool, extra: Sequence[str]) -> List[str]:
    if card not in CARDS:
        raise ValueError(f"card must be one of {', '.join(CARDS)}, not {card!r}")
    args = ["--card", card]
    if image is not None:
        args += ["--image", image]
    if not save:
        args.append("--no-save")
    for name, value in faults.items():
        option = name.replace("_", "-")
        if option not in FAULTS:
            raise ValueError(f"no fault switch {name!r}; there are {', '.join(FAULTS)}")
        args += [f"--{option}", str(value)]
    if no_select:
        args.append("--no-select")
    return args + list(extra)


@contextlib.contextmanager
def software_reader(card: str = "sle4442", image: Image = None,
                    faults: Optional[Mapping[str, Any]] = None, *, save: bool = True,
                    no_select: bool = False, program: Optional[PathLike] = None,
                    extra_args: Sequence[str] = ()) -> Iterator[str]:
    """Runs zelmar-reader with one card and yields the path of its terminal; stops it on
    leaving.

    Args:
        card: one of "sle4442", "sle4428", "102", "1604", "4406", "eeprom8", "eeprom32",
            "flash264".
        image: a card image file (loaded if it exists and, unless save=False, saved when
            the reader stops, so it holds the card as the script left it), or a dict in the
            image's JSON form, used for this run only.
        faults: fault switches by option name, e.g. {"nak": 2, "silent": -1,
            "delay": "response:50"}.
        save: False keeps the image file as it was.
        no_select: no card type set, so Reader.select() is needed first.
        program: the zelmar-reader to run (else $ZELMAR32_READER, else the PATH's).
        extra_args: more zelmar-reader options.

    Yields:
        The path of the reader's terminal, for Reader().

    Raises:
        ValueError: an unknown card or fault switch.
        ReaderNotStarted: zelmar-reader was not found or did not start.
    """
    executable = find_program(program)
    with tempfile.TemporaryDirectory(prefix="zelmar-reader-") as scratch:
        image_path: Optional[str] = None
        if isinstance(image, Mapping):
            image_path = str(Path(scratch) / "card.json")
            Path(image_path).write_text(json.dumps(image), encoding="utf-8")
        elif image is not None:
            image_path = os.fspath(image)
        command = [executable] + _arguments(card, image_path, save and image is not None,
                                            faults or {}, no_select, extra_args)
        errors = open(Path(scratch) / "stderr", "w+b")
        with errors, subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=errors) as process:
            try:
                path = _first_line(process, errors)
                # The reader may print more (a trace); keep its pipe from filling up.
                threading.Thread(target=_drain, args=(process.stdout,), daemon=True).start()
                yield path
            finally:
                _stop(process)


def _first_line(process: "subprocess.Popen[bytes]", errors: Any) -> str:
    assert process.stdout is not None
    deadline = time.monotonic() + START_SECONDS
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        ready, _, _ = select.select([process.stdout], [], [], max(left, 0))
        if not ready:
            raise ReaderNotStarted(f"zelmar-reader printed no path within {START_SECONDS} s")
        chunk = os.read(process.stdout.fileno(), 1)
        if not chunk:
            errors.seek(0)
            raise ReaderNotStarted("zelmar-reader ended at once: "
                                   + errors.read().decode(errors="replace").strip())
        line += chunk
    return line.decode().strip()


def _drain(stream: Any) -> None:
    try:
        while stream.read(65536):
            pass
    except (OSError, ValueError):
        pass


def _stop(process: "subprocess.Popen[bytes]") -> None:
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=STOP_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


try:
    import pytest
except ImportError:  # the fixture is there only where pytest is
    pass
else:
    @pytest.fixture
    def zelmar_reader() -> Iterator[Callable[..., str]]:
        """The pytest fixture: a function that starts a software reader.

        Yields:
            start(card="sle4442", image=None, faults=None, **options), which takes
            software_reader()'s arguments and gives the path of the reader's terminal;
            every reader it started is stopped when the test ends.

        Raises:
            ReaderNotStarted: from start(), when zelmar-reader was not found or did not
                start.
        """
        with contextlib.ExitStack() as stack:
            def start(card: str = "sle4442", image: Image = None,
                      faults: Optional[Mapping[str, Any]] = None, **options: Any) -> str:
                return stack.enter_context(software_reader(card, image, faults, **options))
            yield start
