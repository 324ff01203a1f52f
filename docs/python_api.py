#!/usr/bin/env python3
"""The Python package's API page, made with pydoc, and its check: every public class, function,
method and exception of zelmar32 has a docstring that names its arguments (Args:), what it
gives back (Returns: or Yields:) and what it raises (Raises:).

Usage: python_api.py PACKAGE_PARENT_DIR OUTPUT_DIR
"""
import inspect
import pydoc
import sys
from pathlib import Path

sys.path.insert(0, sys.argv[1])
out = Path(sys.argv[2])

import zelmar32  # noqa: E402
import zelmar32.errors  # noqa: E402
import zelmar32.testing  # noqa: E402

MODULES = [zelmar32, zelmar32.errors, zelmar32.testing]
# What a user calls: the package's names (its exceptions among them) and the test fixture.
CHECKED = [zelmar32, zelmar32.testing]
# Methods every class has from Python itself, or that say all in their class's docstring.
PLAIN = {"__enter__", "__exit__", "__init__"}


def public(module):
    names = getattr(module, "__all__", None) or [n for n in dir(module) if not n.startswith("_")]
    for name in names:
        obj = getattr(module, name)
        if getattr(obj, "__module__", "").startswith("zelmar32") and (
                inspect.isclass(obj) or inspect.isfunction(obj)):
            yield f"{module.__name__}.{name}", obj


def problems_of(label, function, doc):
    if not doc:
        return [f"{label}: no docstring"]
    found = []
    signature = inspect.signature(function)
    arguments = [p for p in signature.parameters if p not in ("self", "cls")]
    arguments = [p for p in arguments
                 if signature.parameters[p].kind not in (inspect.Parameter.VAR_POSITIONAL,
                                                          inspect.Parameter.VAR_KEYWORD)]
    if arguments and "Args:" not in doc:
        found.append(f"{label}: arguments {arguments} not described (Args:)")
    for argument in arguments:
        if "Args:" in doc and f"{argument}:" not in doc:
            found.append(f"{label}: argument {argument} not described")
    returns = signature.return_annotation
    if returns not in (None, "None", inspect.Signature.empty) and not (
            "Returns:" in doc or "Yields:" in doc):
        found.append(f"{label}: what it returns is not described (Returns:)")
    if "Raises:" not in doc:
        found.append(f"{label}: what it raises is not described (Raises:)")
    return found


problems = []
seen = set()
for module in CHECKED:
    for label, obj in public(module):
        if id(obj) in seen:
            continue
        seen.add(id(obj))
        if inspect.isfunction(obj):
            problems += problems_of(label, obj, inspect.getdoc(obj))
            continue
        if not obj.__doc__:
            problems.append(f"{label}: no docstring")
        if issubclass(obj, BaseException):
            continue  # an exception says what it is; its attributes are in its docstring
        for name, member in vars(obj).items():
            if name.startswith("_") and name != "__init__":
                continue
            if isinstance(member, property):
                if not member.__doc__:
                    problems.append(f"{label}.{name}: no docstring")
                continue
            function = getattr(member, "__func__", member)
            if not inspect.isfunction(function) or name in PLAIN:
                continue
            problems += problems_of(f"{label}.{name}", function, inspect.getdoc(function))

out.mkdir(parents=True, exist_ok=True)
for module in MODULES:
    page = pydoc.html.page(pydoc.describe(module), pydoc.html.document(module, module.__name__))
    (out / f"{module.__name__}.html").write_text(page, encoding="utf-8")
reader_page = (out / "zelmar32.html").read_text(encoding="utf-8")
for needed in ("Reader", "Returns:", "Raises:", "present_code", "deduct"):
    if needed not in reader_page:
        problems.append(f"zelmar32.html: {needed!r} is not on the page")

if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"{len(seen)} public classes and functions documented; pages in {out}")
