"""Builds the zelmar32 package: from the project tree, or from an sdist made from it.

The version comes from the public header (ZELMAR32_VERSION_STRING), the result table from the
file the zelmar tool's table is made from, the cards' code lengths, zones and selectors from the
library's card table (src/cards/card_facts.h): all are written into zelmar32/_generated.py, so
none is kept here twice. An sdist carries that file, so it builds without the project tree.

$ZELMAR32_BUNDLE_LIBRARY names a built libzelmar32.so or ZELMAR32.dll to carry inside the
package: the wheel is then tagged for that file's platform (linux_x86_64, win32, win_amd64)
so that pip installs it only where it runs.
"""
import importlib.util
import os
import re
import shutil
import struct
import sys
from pathlib import Path
from typing import Optional, Tuple

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1 has it in the wheel package
    try:
        from wheel.bdist_wheel import bdist_wheel  # type: ignore[no-redef]
    except ImportError:
        # pip asks for metadata (dist_info) before the wheel; an sdist needs neither.
        if {"bdist_wheel", "dist_info"} & set(sys.argv[1:]):
            raise SystemExit(
                "building the zelmar32 wheel needs setuptools 70.1 or later, or the wheel "
                "package (Debian: python3-wheel): let pip fetch them (pip install ./python, "
                "without --no-build-isolation), or install the wheel the project's build "
                "makes (python/dist/ in the build folder)") from None
        bdist_wheel = None  # type: ignore[misc,assignment]

HERE = Path(__file__).resolve().parent
GENERATED = Path("zelmar32") / "_generated.py"

_spec = importlib.util.spec_from_file_location("zelmar32_project", HERE / "zelmar32" / "_project.py")
assert _spec and _spec.loader
project = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(project)

# (ELF e_machine or PE Machine) -> platform tag
ELF_PLATFORMS = {0x3E: "linux_x86_64", 0xB7: "linux_aarch64", 0x03: "linux_i686"}
PE_PLATFORMS = {0x014C: "win32", 0x8664: "win_amd64", 0xAA64: "win_arm64"}


def platform_of(library: Path) -> Tuple[str, str]:
    """The wheel platform tag of a built library, and the file name it goes by in the package."""
    with open(library, "rb") as file:
        head = file.read(4096)
    if head[:4] == b"\x7fELF" and len(head) >= 20:
        machine = struct.unpack_from("<H" if head[5] == 1 else ">H", head, 18)[0]
        if machine in ELF_PLATFORMS:
            return ELF_PLATFORMS[machine], "libzelmar32.so"
    elif head[:2] == b"MZ" and len(head) >= 0x40:
        offset = struct.unpack_from("<I", head, 0x3C)[0]
        if head[offset:offset + 4] == b"PE\0\0":
            machine = struct.unpack_from("<H", head, offset + 4)[0]
            if machine in PE_PLATFORMS:
                return PE_PLATFORMS[machine], "ZELMAR32.dll"
    raise SystemExit(f"{library}: not a Linux or Windows library of a machine pip has a tag for")


def bundled() -> Optional[Path]:
    named = os.environ.get("ZELMAR32_BUNDLE_LIBRARY")
    if not named:
        return None
    if not Path(named).is_file():
        raise SystemExit(f"ZELMAR32_BUNDLE_LIBRARY={named}: no such file")
    return Path(named)


def without_bundled(text: str) -> str:
    return re.sub(r"^# The library this package carries.*\nBUNDLED = .*\n", "", text,
                  flags=re.MULTILINE)


def generated_text() -> str:
    """_generated.py from the project tree; in an sdist, from the copy it carries."""
    if (project.project_dir() / project.HEADER).is_file():
        text = project.generated_module(project.project_dir())
    else:
        carried = HERE / GENERATED
        if not carried.is_file():
            raise SystemExit(f"{project.project_dir() / project.HEADER} not found and no "
                             f"{GENERATED}: build from the project tree or from its sdist")
        text = without_bundled(carried.read_text(encoding="utf-8"))
    library = bundled()
    if library is not None:
        text += ("# The library this package carries beside its modules.\n"
                 f"BUNDLED = {platform_of(library)[1]!r}\n")
    return text


def version() -> str:
    match = re.search(r"^VERSION = '([0-9.]+)'$", generated_text(), re.MULTILINE)
    assert match, "the generated module names its VERSION"
    return match.group(1)


class BuildWithTables(build_py):
    def run(self) -> None:
        super().run()
        package = Path(self.build_lib) / "zelmar32"
        package.mkdir(parents=True, exist_ok=True)
        (package / "_generated.py").write_text(generated_text(), encoding="utf-8")
        for stale in ("libzelmar32.so", "ZELMAR32.dll"):
            (package / stale).unlink(missing_ok=True)
        library = bundled()
        if library is not None:
            shutil.copyfile(library, package / platform_of(library)[1])


class SdistWithTables(sdist):
    def make_release_tree(self, base_dir: str, files: list) -> None:  # type: ignore[type-arg]
        super().make_release_tree(base_dir, files)
        target = Path(base_dir) / GENERATED
        target.unlink(missing_ok=True)  # a hard link into the source tree, if it was there
        target.write_text(without_bundled(generated_text()), encoding="utf-8")


commands = {"build_py": BuildWithTables, "sdist": SdistWithTables}
if bdist_wheel is not None:
    class WheelForPlatform(bdist_wheel):
        """py3-none-PLATFORM with a library inside (ctypes: any Python 3 of that platform),
        py3-none-any without."""

        def get_tag(self) -> Tuple[str, str, str]:
            library = bundled()
            if library is None:
                return super().get_tag()
            return "py3", "none", platform_of(library)[0]
    commands["bdist_wheel"] = WheelForPlatform


class CarriesLibrary(Distribution):
    """Installed as a platform package (outside purelib) when it carries a library."""

    def has_ext_modules(self) -> bool:
        return bundled() is not None


setup(version=version(), distclass=CarriesLibrary, cmdclass=commands)
