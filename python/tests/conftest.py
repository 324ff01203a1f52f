"""The package against the software reader: the library is the one beside the installed
package (or $ZELMAR32_LIBRARY), ZELMAR32_READER names the zelmar-reader program."""
from typing import Any, Callable, Iterator, List

import pytest

import zelmar32

pytest_plugins = ["zelmar32.testing"]

FF3 = b"\xff\xff\xff"


@pytest.fixture
def open_reader(zelmar_reader: Callable[..., str]) -> Iterator[Callable[..., zelmar32.Reader]]:
    """Starts a software reader with the given card and opens a Reader on it."""
    opened: List[zelmar32.Reader] = []

    def start(card: str = "sle4442", image: Any = None, faults: Any = None,
              **options: Any) -> zelmar32.Reader:
        reader = zelmar32.Reader(zelmar_reader(card, image, faults, **options))
        opened.append(reader)
        return reader

    yield start
    for reader in opened:
        reader.close()
