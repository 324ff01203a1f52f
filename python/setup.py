"""Builds the zelmar32 package from the project tree.

The version comes from the public header (ZELMAR32_VERSION_STRING), and the result table
from tools/zelmar/results.tsv, the file the zelmar tool's table is made from: both are
written into zelmar32/_generated.py when the package is built, so neither is kept here twice.
"""
import os
import re
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

# The project tree this folder belongs to; ZELMAR32_PROJECT_DIR names it for a copy elsewhere.
PROJECT = Path(os.environ.get("ZELMAR32_PROJECT_DIR") or Path(__file__).resolve().parent.parent)
CLASSES = ("usage", "timeout", "line", "refused", "write", "code")


def project_version(header: Path = PROJECT / "include" / "zelmar32.h") -> str:
    match = re.search(r'^#define ZELMAR32_VERSION_STRING "([0-9]+(?:\.[0-9]+)*)"',
                      header.read_text(encoding="utf-8"), re.MULTILINE)
    if not match:
        raise SystemExit(f"{header}: no ZELMAR32_VERSION_STRING")
    return match.group(1)


def result_rows(tsv: Path = PROJECT / "tools" / "zelmar" / "results.tsv"):
    rows = []
    for number, line in enumerate(tsv.read_text(encoding="utf-8").splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 4 or fields[2] not in CLASSES or not re.fullmatch(r"-[0-9]+|\*", fields[0]):
            raise SystemExit(f"{tsv}:{number}: not a row of code, name, class and sentence")
        code = None if fields[0] == "*" else int(fields[0])
        rows.append((code, fields[1], fields[2], fields[3]))
    if sum(1 for row in rows if row[0] is None) != 1:
        raise SystemExit(f"{tsv}: needs exactly one row with code * for unnamed status bytes")
    return rows


def generated_module() -> str:
    lines = [
        "# Made when the package was built, from the project's zelmar32.h and",
        "# tools/zelmar/results.tsv; edit those.",
        f"VERSION = {project_version()!r}",
        "# (code, name, class, sentence); code None: any status byte no other row names.",
        "RESULTS = (",
    ]
    lines += [f"    {row!r}," for row in result_rows()]
    lines.append(")")
    return "\n".join(lines) + "\n"


class BuildWithTables(build_py):
    def run(self) -> None:
        super().run()
        target = Path(self.build_lib) / "zelmar32" / "_generated.py"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(generated_module(), encoding="utf-8")


setup(version=project_version(), cmdclass={"build_py": BuildWithTables})
