"""Checks a built wheel without installing it: its tag is the one pip needs for the library it
carries, the library is of the tag's machine, every module is there, and RECORD matches.

Usage: check_wheel.py WHEEL PLATFORM VERSION
"""
import base64
import csv
import hashlib
import io
import struct
import sys
import zipfile
from pathlib import Path

# platform tag -> (file in the package, first bytes, machine number, where the number is read)
LIBRARIES = {
    "linux_x86_64": ("libzelmar32.so", b"\x7fELF", 0x3E, lambda data: 18),
    "win32": ("ZELMAR32.dll", b"MZ", 0x014C, lambda data: struct.unpack_from("<I", data, 0x3C)[0] + 4),
    "win_amd64": ("ZELMAR32.dll", b"MZ", 0x8664, lambda data: struct.unpack_from("<I", data, 0x3C)[0] + 4),
}
MODULES = ("__init__.py", "__main__.py", "_checks.py", "_cipher.py", "_generated.py",
           "_library.py", "_tables.py", "errors.py", "py.typed", "reader.py", "testing.py")


def check(wheel: Path, platform: str, version: str) -> list:
    problems = []
    expected_name = f"zelmar32-{version}-py3-none-{platform}.whl"
    if wheel.name != expected_name:
        problems.append(f"named {wheel.name}, not {expected_name}")
    library, magic, machine, at = LIBRARIES[platform]
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        info = f"zelmar32-{version}.dist-info"
        meta = archive.read(f"{info}/WHEEL").decode()
        if f"Tag: py3-none-{platform}" not in meta.splitlines():
            problems.append(f"WHEEL says {meta!r}")
        if "Root-Is-Purelib: false" not in meta.splitlines():
            problems.append("a wheel carrying a library must install as platform code")
        for module in MODULES + (library,):
            if f"zelmar32/{module}" not in names:
                problems.append(f"zelmar32/{module} missing")
        others = {n for n in names if n.endswith((".so", ".dll"))} - {f"zelmar32/{library}"}
        if others:
            problems.append(f"other libraries inside: {sorted(others)}")
        if f"zelmar32/{library}" in names:
            data = archive.read(f"zelmar32/{library}")
            if not data.startswith(magic) or struct.unpack_from("<H", data, at(data))[0] != machine:
                problems.append(f"zelmar32/{library} is not a {platform} library")
        generated = archive.read("zelmar32/_generated.py").decode()
        if f"VERSION = {version!r}" not in generated or f"BUNDLED = {library!r}" not in generated:
            problems.append("_generated.py does not name the version and the library")
        recorded = set()
        for row in csv.reader(io.StringIO(archive.read(f"{info}/RECORD").decode())):
            recorded.add(row[0])
            if row[0] == f"{info}/RECORD":
                continue
            digest = base64.urlsafe_b64encode(hashlib.sha256(archive.read(row[0])).digest())
            if row[1] != "sha256=" + digest.rstrip(b"=").decode():
                problems.append(f"RECORD's hash of {row[0]} is wrong")
        if recorded != names:
            problems.append(f"RECORD and the archive differ: {sorted(recorded ^ names)}")
    return problems


if __name__ == "__main__":
    found = check(Path(sys.argv[1]), sys.argv[2], sys.argv[3])
    for problem in found:
        print(f"{sys.argv[1]}: {problem}", file=sys.stderr)
    sys.exit(1 if found else 0)
