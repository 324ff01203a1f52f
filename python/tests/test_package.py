"""The error table against what the zelmar tool prints, the versions, and where the library
is looked for."""
import json
import os
import shutil
import subprocess
import sys

import pytest

import zelmar32
from zelmar32 import _library
from zelmar32.errors import PYTHON_SENTENCES, error_for

# The tool's exit code of each class of failure, and the exception of that class.
BY_EXIT = {2: zelmar32.BadArgument, 4: zelmar32.ReaderTimeout, 5: zelmar32.LineError,
           6: zelmar32.Refused, 7: zelmar32.WriteNotHeld, 8: zelmar32.WrongCode}


def test_every_code_says_what_the_tool_says():
    listed = json.loads(subprocess.run([os.environ["ZELMAR32_TOOL"], "--json", "codes"],
                                       check=True, capture_output=True, text=True).stdout)
    assert len(listed["codes"]) >= 6
    for row in listed["codes"]:
        if not isinstance(row["code"], int):
            continue  # the tool's own failures (USAGE, PORT_UNAVAILABLE...) have no result code
        error = error_for(row["code"])
        assert (error.name, error.code) == (row["name"], row["code"])
        # The same sentence, but where the tool's speaks of its options.
        assert error.sentence == PYTHON_SENTENCES.get(row["name"], row["message"])
        assert ("--" in row["message"]) <= (row["name"] in PYTHON_SENTENCES), row["name"]
        assert type(error) is BY_EXIT[row["exit"]], row["name"]
        assert str(error) == f"{row['name']} ({row['code']}): {error.sentence}"
    other = error_for(-0xD0, "IC_Read")
    assert isinstance(other, zelmar32.Refused)
    assert str(other).startswith("IC_Read: READER_STATUS_0xD0 (-208): the reader reported")
    assert isinstance(error_for(-132), TimeoutError) and isinstance(error_for(-135), ValueError)


def test_a_port_that_does_not_open():
    with pytest.raises(zelmar32.PortNotOpened, match="/nonexistent/ttyZ") as failure:
        zelmar32.Reader("/nonexistent/ttyZ")
    assert isinstance(failure.value, OSError)


def run_module(*args, **env):
    environment = dict(os.environ, **env)
    return subprocess.run([sys.executable, "-m", "zelmar32", *args], capture_output=True,
                          text=True, env=environment)


def test_version_of_the_package_and_the_library():
    version = os.environ["ZELMAR32_PROJECT_VERSION"]
    assert zelmar32.__version__ == version
    ran = run_module("--version")
    assert ran.returncode == 0, ran.stderr
    lines = ran.stdout.splitlines()
    assert lines[0] == f"zelmar32 package {version}"
    assert lines[1].startswith(f"zelmar32 library {version} (")
    # The build's own file, or the copy a wheel carries beside the package.
    assert lines[1].endswith((f"libzelmar32.so.{version})", "/zelmar32/libzelmar32.so)"))


def test_the_package_under_test_is_the_installed_one():
    """Run from an installed wheel, the package and its library come from there, not from
    the source tree or the build folder."""
    venv = os.environ.get("ZELMAR32_EXPECT_INSTALLED")
    if not venv:
        pytest.skip("not run against an installed wheel")
    package = os.path.dirname(os.path.realpath(zelmar32.__file__))
    assert package.startswith(os.path.realpath(venv) + os.sep), package
    assert zelmar32.library_path() == os.path.join(package, "libzelmar32.so")
    assert zelmar32.library_version() == zelmar32.__version__


def test_a_library_named_but_missing_is_an_error_that_names_it():
    ran = run_module("--version", ZELMAR32_LIBRARY="/nonexistent/libzelmar32.so")
    assert ran.returncode == 1
    assert "ZELMAR32_LIBRARY=/nonexistent/libzelmar32.so" in ran.stderr


def test_the_library_is_looked_for_beside_the_package_then_by_the_system(monkeypatch, tmp_path):
    library = _library.path_of(_library.load())
    assert library
    monkeypatch.delenv("ZELMAR32_LIBRARY", raising=False)
    monkeypatch.setattr(_library, "__file__", str(tmp_path / "_library.py"))
    real_open = _library._open
    monkeypatch.setattr(_library, "_open", lambda where: (_ for _ in ()).throw(OSError(where)))
    with pytest.raises(zelmar32.LibraryNotFound) as missing:
        _library._find()
    message = str(missing.value)
    for place in ["ZELMAR32_LIBRARY (not set)", str(tmp_path / "libzelmar32.so"),
                  "libzelmar32.so through the system's loader"]:
        assert place in message
    beside = tmp_path / "libzelmar32.so"
    shutil.copy(library, beside)
    monkeypatch.setattr(_library, "_open", real_open)
    assert _library.path_of(_library._find()) == os.path.realpath(beside)
