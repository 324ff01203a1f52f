"""VERSION, RESULTS and CARD_CODES (and BUNDLED, the library a wheel carries): from _generated.py in a built package, else from the project tree
(the package imported from its source folder)."""
from typing import Dict, Optional, Sequence, Tuple

try:
    from . import _generated
except ImportError:
    from ._project import card_codes, project_dir, project_version, result_rows
    VERSION: str = project_version(project_dir())
    RESULTS: Sequence[Tuple[Optional[int], str, str, str]] = tuple(result_rows(project_dir()))
    CARD_CODES: Dict[str, Tuple[Tuple[int, int], ...]] = card_codes(project_dir())
    BUNDLED: Optional[str] = None
else:
    VERSION = _generated.VERSION
    RESULTS = _generated.RESULTS
    CARD_CODES = _generated.CARD_CODES
    # The file name of the library a wheel carries beside the modules, built with them.
    BUNDLED = getattr(_generated, "BUNDLED", None)
