"""Finding and loading the zelmar32 shared library, and the C prototypes of its calls."""
import ctypes
import os
import re
import struct
import sys
import threading
from pathlib import Path
from typing import Any, List, Optional, Tuple

from ._tables import BUNDLED, VERSION

WINDOWS = sys.platform == "win32"
NAMES: Tuple[str, ...] = ("ZELMAR32.dll",) if WINDOWS else ("libzelmar32.so", "libzelmar32.so.0")

_result = ctypes.c_short
_handle = ctypes.c_int
_int = ctypes.c_int
_bytes = ctypes.c_char_p  # bytes in, or a ctypes buffer to be filled

# name: (result type, argument types)
PROTOTYPES = {
    "IC_InitComm": (_handle, [_int]),
    "IC_InitCommDevice": (_handle, [ctypes.c_char_p]),
    "IC_ExitComm": (_result, [_handle]),
    "IC_Status": (_result, [_handle]),
    "IC_Down": (_result, [_handle]),
    "IC_Pushout": (_result, [_handle]),
    "IC_InitType": (_result, [_handle, _int]),
    "IC_Read": (_result, [_handle, _int, _int, _bytes]),
    "IC_Write": (_result, [_handle, _int, _int, _bytes]),
    "IC_Erase": (_result, [_handle, _int, _int]),
    "IC_Read_Int": (_result, [_handle, _int, ctypes.POINTER(ctypes.c_int)]),
    "IC_Read_Float": (_result, [_handle, _int, ctypes.POINTER(ctypes.c_float)]),
    "IC_Write_Int": (_result, [_handle, _int, _int]),
    "IC_Write_Float": (_result, [_handle, _int, ctypes.c_float]),
    "IC_ReadProtection": (_result, [_handle, _int, _int, _bytes]),
    "IC_ReadWithProtection": (_result, [_handle, _int, _int, _bytes]),
    "IC_WriteProtection": (_result, [_handle, _int, _int, _bytes]),
    "IC_WriteWithProtection": (_result, [_handle, _int, _int, _bytes]),
    "IC_Write24": (_result, [_handle, _int, _int, _bytes]),
    "IC_Write64": (_result, [_handle, _int, _int, _bytes]),
    "IC_DirectRead": (_result, [_handle, _int, _int, _int, _bytes]),
    "IC_DirectWrite": (_result, [_handle, _int, _int, _int, _bytes]),
    "IC_WriteByBuffer": (_result, [_handle, _int, _int, _int, _bytes]),
    "IC_ReadCount_SLE4442": (_result, [_handle]),
    "IC_CheckPass_SLE4442": (_result, [_handle, _bytes]),
    "IC_ChangePass_SLE4442": (_result, [_handle, _bytes]),
    "IC_ReadCount_SLE4428": (_result, [_handle]),
    "IC_CheckPass_SLE4428": (_result, [_handle, _bytes]),
    "IC_ChangePass_SLE4428": (_result, [_handle, _bytes]),
    "IC_ReadCount_102": (_result, [_handle]),
    "IC_CheckPass_102": (_result, [_handle, _bytes]),
    "IC_ChangePass_102": (_result, [_handle, _bytes]),
    "IC_CheckAZPass_102": (_result, [_handle, _int, _bytes]),
    "IC_ChangeAZPass_102": (_result, [_handle, _int, _bytes]),
    "IC_Erase_102": (_result, [_handle, _int, _int]),
    "IC_Fuse_102": (_result, [_handle]),
    "IC_CheckPass_1604": (_result, [_handle, _int, _bytes]),
    "IC_ChangePass_1604": (_result, [_handle, _int, _bytes]),
    "IC_ReadCount_1604": (_result, [_handle, _int]),
    "IC_Fuse_1604": (_result, [_handle]),
    "IC_RValue": (_result, [_handle]),
    "IC_DEValue": (_result, [_handle, _int]),
    "IC_CheckPass_4406": (_result, [_handle, _bytes]),
    "IC_ReadCount_4406": (_result, [_handle]),
    "IC_Fuse_4406": (_result, [_handle, _int]),
    "IC_Encrypt": (_result, [_bytes, _bytes, _int, _bytes]),
    "IC_Decrypt": (_result, [_bytes, _bytes, _int, _bytes]),
}


class LibraryNotFound(OSError):
    """The zelmar32 library could not be loaded; the message names every place tried."""


_lock = threading.Lock()
_loaded: Optional[Any] = None


def _open(where: str) -> Any:
    # The 32-bit DLL uses the stdcall convention; the 64-bit one and the .so use the C one.
    if WINDOWS and struct.calcsize("P") == 4:
        return getattr(ctypes, "WinDLL")(where)
    return ctypes.CDLL(where)


def _declare(lib: Any) -> Any:
    for name, (restype, argtypes) in PROTOTYPES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def load() -> Any:
    """The loaded library: from $ZELMAR32_LIBRARY if set, else beside this package, else
    through the system's loader. Raises LibraryNotFound naming where it looked."""
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = _declare(_find())
        return _loaded


def _find() -> Any:
    named = os.environ.get("ZELMAR32_LIBRARY")
    if named:
        # A library asked for by name is the one wanted: no quiet fallback to another.
        try:
            return _open(named)
        except OSError as error:
            raise LibraryNotFound(f"cannot load ZELMAR32_LIBRARY={named}: {error}") from None
    tried: List[str] = ["ZELMAR32_LIBRARY (not set)"]
    here = Path(__file__).resolve().parent
    for name in NAMES:
        beside = here / name
        tried.append(str(beside))
        if beside.exists():
            try:
                return _open(str(beside))
            except OSError as error:
                tried[-1] += f" ({error})"
    for name in NAMES:
        tried.append(f"{name} through the system's loader")
        try:
            return _open(name)
        except OSError:
            pass
    raise LibraryNotFound("cannot find the zelmar32 library; looked at: " + "; ".join(tried))


def path_of(lib: Any) -> Optional[str]:
    """The file the library was loaded from, symbolic links resolved, if the system tells."""
    if WINDOWS:
        buffer = ctypes.create_unicode_buffer(32768)
        if getattr(ctypes, "windll").kernel32.GetModuleFileNameW(ctypes.c_void_p(lib._handle), buffer, 32768):
            return buffer.value
        return None

    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]

    try:
        dladdr = ctypes.CDLL(None).dladdr
    except (OSError, AttributeError):
        return None
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
    info = DlInfo()
    if not dladdr(ctypes.cast(lib.IC_Read, ctypes.c_void_p), ctypes.byref(info)) or not info.dli_fname:
        return None
    return os.path.realpath(os.fsdecode(info.dli_fname))


def version_of(lib: Any) -> str:
    """The library's version as its file tells it: the name libzelmar32.so.X.Y.Z on Linux,
    the version resource of the DLL on Windows, the package's version for the library a wheel
    carries; "unknown" when it tells nothing."""
    path = path_of(lib)
    if path is None:
        return "unknown"
    if WINDOWS:
        return _dll_version(path)
    match = re.search(r"\.so\.([0-9]+\.[0-9]+\.[0-9]+)$", path)
    if match:
        return match.group(1)
    if BUNDLED is not None and Path(path) == Path(__file__).resolve().parent / BUNDLED:
        return VERSION  # the wheel's own library, built from the same tree as the package
    return "unknown"


def _dll_version(path: str) -> str:
    version = getattr(ctypes, "windll").version
    size = version.GetFileVersionInfoSizeW(path, None)
    if not size:
        return "unknown"
    data = ctypes.create_string_buffer(size)
    if not version.GetFileVersionInfoW(path, 0, size, data):
        return "unknown"
    block = ctypes.c_void_p()
    length = ctypes.c_uint()
    if not version.VerQueryValueW(data, "\\", ctypes.byref(block), ctypes.byref(length)):
        return "unknown"
    # VS_FIXEDFILEINFO: signature, struct version, then the file version's high and low words.
    words = (ctypes.c_uint32 * 4).from_address(block.value)  # type: ignore[arg-type]
    high, low = words[2], words[3]
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}"
