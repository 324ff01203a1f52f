#!/usr/bin/env python3
"""The API reference against the export table: every export in exports/exports.txt is a
documented function of the header (a brief, every parameter, its results) with a man page of
its own, and the header documents no function the library does not export. Every local link
and image of the HTML leads to a file that is there (the HTML is installed on its own).

Usage: check_reference.py DOCS_BUILD_DIR EXPORTS_TXT
"""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def text(node):
    return "".join(node.itertext()).strip() if node is not None else ""


def documented_functions(xml_dir):
    header = ET.parse(xml_dir / "zelmar32_8h.xml").getroot()
    functions = {}
    for member in header.iter("memberdef"):
        if member.get("kind") != "function":
            continue
        name = member.findtext("name")
        detail = member.find("detaileddescription")
        params = [p.findtext("declname") for p in member.findall("param") if p.findtext("declname")]
        documented = {
            text(n)
            for item in detail.iter("parameteritem")
            for n in item.iter("parametername")
        }
        has_result = any(s.get("kind") == "return" for s in detail.iter("simplesect")) or any(
            pl.get("kind") == "retval" for pl in detail.iter("parameterlist"))
        functions[name] = {
            "brief": text(member.find("briefdescription")),
            "missing_params": [p for p in params if p not in documented],
            "has_result": has_result,
        }
    return functions


def broken_local_links(html_dir):
    """(page, link) for each src/href/data of the HTML that names no file in html_dir."""
    broken = []
    for page in sorted(html_dir.glob("*.html")):
        for link in re.findall(r'(?:src|href|data)="([^"]+)"', page.read_text(errors="replace")):
            target = link.split("#")[0]
            if target and not re.match(r"^[a-z]+:", target) and not (html_dir / target).is_file():
                broken.append((page.name, link))
    return broken


def exported_names(exports_txt):
    names = []
    for line in Path(exports_txt).read_text().splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            names.append(line.split()[1])
    return names


def main():
    docs = Path(sys.argv[1])
    exports = exported_names(sys.argv[2])
    problems = []
    functions = documented_functions(docs / "xml")
    for name in sorted(set(exports) - set(functions)):
        problems.append(f"{name}: exported but not documented in the header")
    for name in sorted(set(functions) - set(exports)):
        problems.append(f"{name}: documented in the header but not in exports/exports.txt")
    for name in exports:
        f = functions.get(name)
        if f is None:
            continue
        if not f["brief"]:
            problems.append(f"{name}: no brief description")
        if f["missing_params"]:
            problems.append(f"{name}: parameters without documentation: {f['missing_params']}")
        if not f["has_result"]:
            problems.append(f"{name}: no result documented")
        page = docs / "man" / "man3" / f"{name}.3"
        if not page.exists():
            problems.append(f"{name}: no man page {page.name}")
        elif (f"\n.SH NAME\n{name} \\- " not in page.read_text()
              or ".SH RESULTS" not in page.read_text()):
            problems.append(f"{name}: {page.name} is no page of its own with NAME and RESULTS")
        html = list((docs / "html").glob("group__zelmar*.html"))
        if not any(name in p.read_text(errors="replace") for p in html):
            problems.append(f"{name}: on no HTML page")
    for page, link in broken_local_links(docs / "html"):
        problems.append(f"{page}: links {link}, which is not in the HTML")
    overview = docs / "man" / "man3" / "zelmar32.3"
    if not overview.exists():
        problems.append("no overview man page zelmar32.3")
    if problems:
        print("\n".join(problems))
        return 1
    print(f"{len(exports)} exports documented, each with its man page")
    return 0


if __name__ == "__main__":
    sys.exit(main())
