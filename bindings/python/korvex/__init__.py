# SPDX-License-Identifier: MIT
"""Python access to the Korvex USB analogue-input unit.

A pure-Python package over the library's exported C functions (ctypes), with
acquired codes as numpy int16 arrays of shape (positions, scans), and volts
through the unit's range table.

    import korvex
    with korvex.open(0, simulated=True) as unit:
        recording = unit.acquire([0, 1], rate_hz=10000, pretrigger_count=100,
                                 sample_count=1000)
    recording.volts, recording.times          # (2, 1000) volts, seconds from the trigger
    korvex.save("scans.h5", recording)        # or .csv, .npy, .bin; korvex.load reads them
    korvex.plot(recording, "scans.png")       # volts against seconds, the trigger marked

Unit.on_scans() calls a function with every N scans on a thread of its own;
Unit.stream_async() and Unit.acquire_async() serve asyncio. Every public
name is typed (py.typed).
"""

from pathlib import Path as _Path
from typing import TYPE_CHECKING as _TYPE_CHECKING, Any as _Any, Optional as _Optional, \
    Union as _Union

from . import sim
from .errors import (STATUS_TABLE, AcquisitionEndedError, AcquisitionError,
                     AcquisitionTimeoutError, AlreadyOpenError, BadIdError, BadParameterError,
                     BusyError, EndedError, KorvexError, LibraryNotFoundError, NoMemoryError,
                     NotFoundError, NotOpenError, NotPreparedError, OpenFailedError,
                     RateRoundedWarning, SampleOverflowError, SampleOverflowWarning, StatusCode,
                     TimedOutError, TooManyUnitsError, TransferFailedError, WorkerTimeoutError,
                     error_for, status_text)
from .files import load, save
from .group import Group, GroupEndedError
from .identity import units
from .library import Library, load as load_library
from .ranges import RangeEntry, RangeTable, RangeTableError
from .recording import METADATA_KEYS, Recording
from .settings import ClockSource, SamplingSettings, SamplingState, TriggerMode
from .callbacks import ScanCallbacks
from .stream import StreamGapWarning, subscribe
from .tracing import TraceEvent, log_from_environment as _log_from_environment, trace
from .unit import AcquisitionStatus, Unit, close_all, open

# VERSION beside this file is the project's one version (a link to the
# checkout's VERSION, a copy in a built package).
__version__: str = (_Path(__file__).resolve().parent / "VERSION").read_text(
    encoding="ascii").strip()

_log_from_environment()


if _TYPE_CHECKING:
    from matplotlib.figure import Figure as _Figure


def plot(codes: _Any, path: _Optional[_Union[str, _Path]] = None,
         **options: _Any) -> "_Figure":
    """One trace per list position, the trigger marked: a Recording in volts
    against seconds where it knows them; see korvex.plotting.plot. Needs
    matplotlib."""
    from .plotting import plot as _plot

    return _plot(codes, path, **options)


__all__ = [
    "AcquisitionEndedError", "AcquisitionError", "AcquisitionStatus",
    "AcquisitionTimeoutError", "AlreadyOpenError", "BadIdError", "BadParameterError",
    "BusyError", "ClockSource", "EndedError", "Group", "GroupEndedError", "KorvexError", "Library", "LibraryNotFoundError",
    "METADATA_KEYS", "NoMemoryError", "NotFoundError", "NotOpenError", "NotPreparedError",
    "OpenFailedError", "RangeEntry", "RangeTable", "RangeTableError", "RateRoundedWarning",
    "Recording", "STATUS_TABLE", "SampleOverflowError", "SampleOverflowWarning",
    "SamplingSettings", "SamplingState", "ScanCallbacks", "StatusCode", "StreamGapWarning",
    "TimedOutError", "TooManyUnitsError", "TraceEvent", "TransferFailedError", "TriggerMode",
    "Unit", "WorkerTimeoutError", "close_all", "error_for", "load", "load_library", "open",
    "plot", "save", "sim", "status_text", "subscribe", "trace", "units",
]
