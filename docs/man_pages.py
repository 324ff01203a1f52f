#!/usr/bin/env python3
"""A man page of its own for every function of the header, from Doxygen's XML: NAME,
SYNOPSIS, DESCRIPTION, ARGUMENTS, RESULTS, then the call's own sections (on failure, time,
threads, notes) and SEE ALSO its group's page and the overview, zelmar32(3). The pages take
the place of the link pages Doxygen writes for the functions.

Usage: man_pages.py DOCS_BUILD_DIR VERSION
"""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

docs = Path(sys.argv[1])
version = sys.argv[2]
xml = docs / "xml"
man3 = docs / "man" / "man3"


def roff(text):
    """Text made safe for roff: backslashes escaped, no line taken for a request."""
    text = " ".join(text.replace("\\", "\\e").split())
    return text


def line(text):
    text = roff(text)
    return "\\&" + text if text[:1] in (".", "'") else text


def flat(node):
    return "".join(node.itertext()) if node is not None else ""


def paragraphs(description):
    """The description's own paragraphs (not its lists and sections) as text."""
    out = []
    for para in description.findall("para"):
        kept = []
        if para.text:
            kept.append(para.text)
        for child in para:
            if child.tag not in ("parameterlist", "simplesect"):
                kept.append(flat(child))
            if child.tail:
                kept.append(child.tail)
        text = " ".join("".join(kept).split())
        if text:
            out.append(text)
    return out


def group_of(refid):
    return refid.split("_1", 1)[0].replace("group__", "").replace("__", "_")


def page(member):
    name = member.findtext("name")
    detail = member.find("detaileddescription")
    brief = " ".join(flat(member.find("briefdescription")).split())
    params = [(flat(p.find("type")).strip(), p.findtext("declname")) for p in member.findall("param")]
    rtype = flat(member.find("type")).strip()
    group = group_of(member.get("id"))
    lines = [f'.TH {name} 3 "" "ZELMAR32 {version}" "ZELMAR32 Library Functions"',
             ".SH NAME", f"{name} \\- {roff(brief)}",
             ".SH SYNOPSIS", ".nf", ".B #include <zelmar32.h>", ".sp"]
    parts = ", ".join(f"{t}{'' if t.endswith('*') else ' '}{n}" for t, n in params)
    lines += [roff(f"{rtype} {name}({parts});"), ".fi"]
    description = paragraphs(detail)
    if description:
        lines.append(".SH DESCRIPTION")
        for i, text in enumerate(description):
            if i:
                lines.append(".PP")
            lines.append(line(text))
    for kind, title in (("param", "ARGUMENTS"), ("retval", "RESULTS")):
        items = [item for plist in detail.iter("parameterlist") if plist.get("kind") == kind
                 for item in plist.findall("parameteritem")]
        returns = [s for s in detail.iter("simplesect") if s.get("kind") == "return"]
        if not items and not (kind == "retval" and returns):
            continue
        lines.append(f".SH {title}")
        for item in items:
            label = ", ".join(flat(n).strip() for n in item.iter("parametername"))
            lines += [".TP", (".I " if kind == "param" else ".B ") + roff(label),
                      line(flat(item.find("parameterdescription")))]
        if kind == "retval":
            for section in returns:
                lines += [".PP", line(flat(section))]
    for section in detail.iter("simplesect"):
        kind = section.get("kind")
        if kind == "par":
            title = section.findtext("title") or ""
            body = [flat(p) for p in section.findall("para")]
        elif kind == "note":
            title = "Notes"
            body = [flat(p) for p in section.findall("para")]
        else:
            continue
        lines.append(f".SH {roff(title.upper())}")
        lines += [line(text) for text in body if text.strip()]
    lines += [".SH SEE ALSO", f".BR {group} (3),", ".BR zelmar32 (3)"]
    return name, "\n".join(lines) + "\n"


header = ET.parse(xml / "zelmar32_8h.xml").getroot()
written = 0
for member in header.iter("memberdef"):
    if member.get("kind") != "function":
        continue
    name, text = page(member)
    (man3 / f"{name}.3").write_text(text, encoding="utf-8")
    written += 1
print(f"{written} function pages in {man3}")
