"""python3 -m zelmar32 --version: the package's version and the library's."""
import argparse
import sys

from . import LibraryNotFound, library_path, library_version
from ._tables import VERSION


def main() -> int:
    parser = argparse.ArgumentParser(prog="python3 -m zelmar32", description=__doc__)
    parser.add_argument("--version", action="store_true",
                        help="print the package's and the library's versions")
    arguments = parser.parse_args()
    if not arguments.version:
        parser.print_help()
        return 2
    print(f"zelmar32 package {VERSION}")
    try:
        print(f"zelmar32 library {library_version()} ({library_path() or 'path unknown'})")
    except LibraryNotFound as error:
        print(f"zelmar32 library: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
