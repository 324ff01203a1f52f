#!/usr/bin/env python3
"""The guide's programs cannot drift from the files the tests run: every C block of the README,
of docs/*.md and of the Python package's README that holds a main(), and every Python block
that imports zelmar32, is byte for byte a file of docs/examples/, and every file there is shown
on some page.

Usage: check-pages.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

source = Path(sys.argv[1])
examples = {p.name: p.read_text() for p in sorted((source / "docs" / "examples").glob("*"))
            if p.suffix in (".c", ".py")}
shown = set()
problems = []
for page in [source / "README.md", *sorted((source / "docs").glob("*.md")),
             source / "python" / "README.md"]:
    for language, block in re.findall(r"```(c|python)\n(.*?)```", page.read_text(), re.S):
        if "main(" not in block and not re.search(r"^(import|from) zelmar32", block, re.M):
            continue
        names = [name for name, text in examples.items() if text == block]
        if names:
            shown.update(names)
        else:
            first = block.strip().splitlines()[-3:]
            problems.append(f"{page.relative_to(source)}: a program that is no file of docs/examples "
                            f"(ends: {' / '.join(first)})")
for name in sorted(set(examples) - shown):
    problems.append(f"docs/examples/{name} is shown on no page")
print("\n".join(problems) or f"{len(shown)} programs on the pages, each a file the tests run")
sys.exit(1 if problems else 0)
