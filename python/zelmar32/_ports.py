"""Why a port did not open, asked of the system after the library said only that it did not."""
import errno
import os
import re
import socket
from typing import Optional, Tuple

from ._library import WINDOWS

# (errno, strerror, reason in words)
Why = Tuple[Optional[int], Optional[str], str]
CONNECT_SECONDS = 3.0


def why_not_opened(port: str) -> Why:
    """The system's error for opening `port` (a device path, COMn, or tcp://host:port) the
    way the library does, and what to do about it."""
    tcp = re.fullmatch(r"(?i)tcp://(.*):([0-9]+)", port)
    if tcp:
        return _why_no_connection(tcp.group(1).strip("[]"), int(tcp.group(2)))
    com = re.fullmatch(r"(?i)(?:\\\\\.\\)?com([0-9]+)", port)
    if WINDOWS:
        path = rf"\\.\COM{com.group(1)}" if com else port
    else:
        # COMn is /dev/ttyS(n-1) here, as the library opens it.
        path = f"/dev/ttyS{int(com.group(1)) - 1}" if com else port
    try:
        fd = os.open(path, os.O_RDWR | getattr(os, "O_NOCTTY", 0) | getattr(os, "O_NONBLOCK", 0))
    except OSError as error:
        return error.errno, error.strerror, _words(path, error.errno)
    try:
        if not WINDOWS and not os.isatty(fd):
            return errno.ENOTTY, os.strerror(errno.ENOTTY), (
                f"{path} is not a serial device (a terminal); give the reader's port, such as "
                "/dev/ttyUSB0, or the path the software reader printed")
    finally:
        os.close(fd)
    return None, None, (f"{path} opens, but not as a serial line for the library: another "
                        "program may hold it; close that program and try again")


def _words(path: str, number: Optional[int]) -> str:
    if number == errno.ENOENT:
        hint = ("check the number (Device Manager, Ports)" if WINDOWS else
                "check the name (/dev/serial/by-id/ lists the USB ones)")
        return f"{path} does not exist; {hint} and that the reader is plugged in"
    if number == errno.EACCES and not WINDOWS:
        return (f"permission denied on {path}; add your user to the device's group "
                "(usually dialout) and log in again")
    if number in (errno.EACCES, errno.EBUSY):
        return f"{path} is in use by another program; close it and try again"
    return f"{path}: {os.strerror(number) if number else 'cannot be opened'}"


def _why_no_connection(host: str, port: int) -> Why:
    try:
        with socket.create_connection((host, port), timeout=CONNECT_SECONDS):
            pass
    except socket.gaierror as error:
        return None, str(error.strerror), f"no host {host} ({error.strerror}); check the name"
    except OSError as error:
        number = error.errno if error.errno is not None else errno.ETIMEDOUT
        text = error.strerror or os.strerror(number)
        return number, text, (f"no connection to {host}:{port} ({text}); check the host and "
                              "port, and that a serial server (ser2net) listens there")
    return None, None, (f"{host}:{port} takes connections, but the library could not open "
                        "it as a reader line; is it a serial server (ser2net)?")
