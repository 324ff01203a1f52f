"""The version and the result table, read from the project tree this package came with.

The package build writes both into zelmar32/_generated.py (see setup.py); a package imported
straight from the source tree reads them here. This file imports nothing of the package, so
that setup.py can load it by path.
"""
import os
import re
from pathlib import Path
from typing import Dict, List, Optional, Tuple

Row = Tuple[Optional[int], str, str, str]
CLASSES = ("usage", "timeout", "line", "refused", "write", "code")
HEADER = Path("include") / "zelmar32.h"
RESULT_TABLE = Path("exports") / "results.tsv"
CARD_FACTS = Path("src") / "cards" / "card_facts.h"
# The library's card table names its code arrays after the cards.
CARD_ARRAYS = (("sle4442", "kSle4442Codes"), ("sle4428", "kSle4428Codes"), ("102", "k102Codes"),
               ("1604", "k1604Codes"), ("4406", "k4406Codes"))


class ProjectFileError(RuntimeError):
    """A project file is missing or not in its form."""


def project_dir() -> Path:
    """$ZELMAR32_PROJECT_DIR if set (a copy of python/ built elsewhere), else the folder
    above python/."""
    named = os.environ.get("ZELMAR32_PROJECT_DIR")
    return Path(named) if named else Path(__file__).resolve().parent.parent.parent


def project_version(root: Path) -> str:
    header = root / HEADER
    match = re.search(r'^#define ZELMAR32_VERSION_STRING "([0-9]+(?:\.[0-9]+)*)"',
                      _read(header), re.MULTILINE)
    if not match:
        raise ProjectFileError(f"{header}: no ZELMAR32_VERSION_STRING")
    return match.group(1)


def result_rows(root: Path) -> List[Row]:
    table = root / RESULT_TABLE
    rows: List[Row] = []
    for number, line in enumerate(_read(table).splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 4 or fields[2] not in CLASSES or not re.fullmatch(r"-[0-9]+|\*", fields[0]):
            raise ProjectFileError(f"{table}:{number}: not a row of code, name, class and sentence")
        code = None if fields[0] == "*" else int(fields[0])
        rows.append((code, fields[1], fields[2], fields[3]))
    if sum(1 for row in rows if row[0] is None) != 1:
        raise ProjectFileError(f"{table}: needs exactly one row with code * for unnamed status bytes")
    return rows


def card_codes(root: Path) -> Dict[str, Tuple[Tuple[int, int], ...]]:
    """Each card's codes as (key, bytes), in the library's order, from its card table: key 0
    is the card's own code, the others the 102's zones and the 1604's selectors."""
    header = root / CARD_FACTS
    text = _read(header)
    codes: Dict[str, Tuple[Tuple[int, int], ...]] = {}
    for card, array in CARD_ARRAYS:
        match = re.search(r"inline constexpr CodeFacts " + array + r"\[\] = \{(.*?)\};", text, re.DOTALL)
        if not match:
            raise ProjectFileError(f"{header}: no {array}")
        rows = re.findall(r"\{\s*([0-9]+),\s*(?:0x[0-9A-Fa-f]+|[0-9]+),\s*([0-9]+),", match.group(1))
        if not rows:
            raise ProjectFileError(f"{header}: {array} has no rows")
        codes[card] = tuple((int(key), int(length)) for key, length in rows)
    return codes


def generated_module(root: Path) -> str:
    """The text of zelmar32/_generated.py."""
    lines = [
        "# Made when the package was built, from the project's zelmar32.h,",
        f"# {RESULT_TABLE.as_posix()} and {CARD_FACTS.as_posix()}; edit those.",
        f"VERSION = {project_version(root)!r}",
        "# (code, name, class, sentence); code None: any status byte no other row names.",
        "RESULTS = (",
    ]
    lines += [f"    {row!r}," for row in result_rows(root)]
    lines.append(")")
    lines.append(f"# From {CARD_FACTS.as_posix()}: each card's codes as (key, bytes).")
    lines.append(f"CARD_CODES = {card_codes(root)!r}")
    return "\n".join(lines) + "\n"


def _read(path: Path) -> str:
    try:
        return path.read_text(encoding="utf-8")
    except OSError as error:
        raise ProjectFileError(
            f"cannot read {path} ({error.strerror}): the zelmar32 package is built from the "
            "project tree, or from its sdist, which carries zelmar32/_generated.py") from None
