# SPDX-License-Identifier: MIT
"""Tracing every exchange with a unit: korvex.trace(callback), and
KORVEX_LOG=debug, which logs each exchange through the ``logging`` module.

The library calls the trace hook after each exchange (a request and its
reply) on the thread that made it: the caller's for the Unit methods, the
library's own worker thread for an acquisition's polls and sample reads.
The callback gets a TraceEvent; it runs while the library holds the unit's
lock, so it must be quick and must not call the library itself. An
exception it raises is logged (logger "korvex") and goes no further.
"""

import atexit
import ctypes
import logging
import os
import threading
from typing import Any, Callable, List, NamedTuple, Optional, Union

from . import library as _library
from .errors import StatusCode, status_text
from .settings import check_layout

LOGGER = logging.getLogger("korvex.trace")


class KorvexTraceRecord(ctypes.Structure):
    """The C record of korvex.h (48 bytes)."""

    _fields_ = [
        ("unit_id", ctypes.c_int16),
        ("command", ctypes.c_uint8),
        ("reply_bytes_known", ctypes.c_uint8),
        ("status", ctypes.c_uint16),
        ("gone", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8),
        ("request_bytes", ctypes.c_uint32),
        ("written_bytes", ctypes.c_uint32),
        ("reply_bytes_asked", ctypes.c_uint32),
        ("reply_bytes", ctypes.c_uint32),
        ("discarded_bytes", ctypes.c_uint32),
        ("reserved2", ctypes.c_uint32),
        ("start_time_ns", ctypes.c_int64),
        ("duration_ns", ctypes.c_int64),
    ]


check_layout(KorvexTraceRecord, 48, {"status": 4, "request_bytes": 8, "start_time_ns": 32,
                                     "duration_ns": 40})

TRACE_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.POINTER(KorvexTraceRecord), ctypes.c_void_p)

class TraceEvent(NamedTuple):
    """One exchange with a unit. unit_id is None for an open's probe of an
    interface (which is no unit's yet); command is the request's command
    byte; status a StatusCode (OK or TRANSFER_FAILED); start_time in seconds
    since 1970 (UTC); duration in seconds. str() gives the tool's trace line."""

    unit_id: Optional[int]
    command: int
    status: Union[StatusCode, int]
    request_bytes: int
    written_bytes: int
    reply_bytes_asked: int
    reply_bytes: int
    reply_bytes_known: bool
    discarded_bytes: int
    gone: bool
    start_time: float
    duration: float

    def __str__(self) -> str:
        seconds = self.start_time % 86400
        clock = (f"{int(seconds // 3600):02d}:{int(seconds // 60 % 60):02d}:"
                 f"{seconds % 60:09.6f}")
        who = "probe" if self.unit_id is None else f"unit {self.unit_id}"
        line = (f"trace: {clock} {who} cmd 0x{self.command:02X} wrote {self.written_bytes}/"
                f"{self.request_bytes} read {self.reply_bytes}/{self.reply_bytes_asked}")
        if not self.reply_bytes_known:
            line += "?"
        if self.status == StatusCode.OK:
            line += " ok"
        else:
            line += f" failed: {status_text(self.status)} (status {int(self.status)})"
        if self.gone:
            line += ", device gone"
        if self.discarded_bytes:
            line += f", {self.discarded_bytes} bytes discarded"
        return line + f" {self.duration * 1e3:.3f} ms"


def _event(record: KorvexTraceRecord) -> TraceEvent:
    status: Union[StatusCode, int]
    try:
        status = StatusCode(record.status)
    except ValueError:
        status = record.status
    return TraceEvent(
        unit_id=None if record.unit_id < 0 else record.unit_id, command=record.command,
        status=status, request_bytes=record.request_bytes, written_bytes=record.written_bytes,
        reply_bytes_asked=record.reply_bytes_asked, reply_bytes=record.reply_bytes,
        reply_bytes_known=bool(record.reply_bytes_known), discarded_bytes=record.discarded_bytes,
        gone=bool(record.gone), start_time=record.start_time_ns / 1e9,
        duration=record.duration_ns / 1e9)


_lock = threading.Lock()
TraceCallback = Callable[[TraceEvent], Any]

_callback: Optional[TraceCallback] = None  # the user's function, or None
_hook: Any = None  # the ctypes function the libraries call, kept alive here
_installed: List[_library.Library] = []  # libraries the hook is installed in
_exit_registered = False


def _dispatch(record: Any, _context: Any) -> None:
    callback = _callback
    if callback is None:
        return
    try:
        callback(_event(record.contents))
    except Exception:  # noqa: BLE001 - never into the library's thread
        logging.getLogger("korvex").exception("the trace callback failed")


def _install(lib: _library.Library) -> None:
    lib.dll.Korvex_Trace_Set(_hook if _callback is not None else None, None)


def _attach(lib: _library.Library) -> None:
    """Called for every library loaded: it traces too while a callback is set."""
    with _lock:
        if _callback is not None and all(lib.dll is not other.dll for other in _installed):
            _installed.append(lib)
            _install(lib)


def trace(callback: Optional[TraceCallback]) -> None:
    """Calls callback(event) with a TraceEvent after every exchange with any
    unit, in every Korvex library loaded now or later; None stops it. When
    trace() returns, no call of an earlier callback is still running."""
    global _callback, _hook, _exit_registered
    with _lock:
        _callback = callback
        if callback is not None and _hook is None:
            _hook = TRACE_FUNCTION(_dispatch)
        if callback is not None and not _exit_registered:
            # No callback into an interpreter that is shutting down.
            atexit.register(trace, None)
            _exit_registered = True
        libraries = list(_library.loaded())
        for lib in libraries:
            if all(lib.dll is not other.dll for other in _installed):
                _installed.append(lib)
        for lib in _installed:
            _install(lib)
        if callback is None:
            _installed.clear()


def _log(event: TraceEvent) -> None:
    LOGGER.debug("%s", event)


_library.on_load(_attach)


def log_from_environment() -> None:
    """KORVEX_LOG=debug: every exchange logged at DEBUG level to the logger
    "korvex.trace", which writes to stderr unless the application has set up
    logging itself."""
    if os.environ.get("KORVEX_LOG", "").lower() != "debug":
        return
    if not LOGGER.handlers and not logging.getLogger().handlers:
        handler = logging.StreamHandler()
        handler.setFormatter(logging.Formatter("korvex: %(message)s"))
        LOGGER.addHandler(handler)
    LOGGER.setLevel(logging.DEBUG)
    trace(_log)
