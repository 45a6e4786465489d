# SPDX-License-Identifier: MIT
"""Python access to the Korvex USB analogue-input unit.

A pure-Python package over the library's exported C functions (ctypes), with
acquired codes as numpy int16 arrays of shape (positions, scans), and volts
through the unit's range table.

    import korvex
    with korvex.open(0, simulated=True) as unit:
        recording = unit.acquire([0, 1], interval_us=100, pretrigger_count=100,
                                 sample_count=1000)
    recording.volts, recording.times          # (2, 1000) volts, seconds from the trigger
    korvex.save("scans.h5", recording)        # or .csv, .npy, .bin; korvex.load reads them
    korvex.plot(recording, "scans.png", trigger_index=recording.trigger_index)
"""

from pathlib import Path as _Path

from . import sim
from .errors import (STATUS_TABLE, AcquisitionEndedError, AcquisitionError,
                     AcquisitionTimeoutError, AlreadyOpenError, BadIdError, BadParameterError,
                     BusyError, KorvexError, LibraryNotFoundError, NoMemoryError, NotFoundError,
                     NotOpenError, NotPreparedError, OpenFailedError, SampleOverflowError,
                     SampleOverflowWarning, StatusCode, TooManyUnitsError, TransferFailedError,
                     WorkerTimeoutError, error_for, status_text)
from .files import load, save
from .group import Group, GroupEndedError
from .identity import units
from .library import Library, load as load_library
from .ranges import RangeEntry, RangeTable, RangeTableError
from .recording import METADATA_KEYS, Recording
from .settings import ClockSource, SamplingSettings, SamplingState, TriggerMode
from .stream import StreamGapWarning, subscribe
from .tracing import TraceEvent, log_from_environment as _log_from_environment, trace
from .unit import AcquisitionStatus, Unit, close_all, open

# VERSION beside this file is the project's one version (a link to the
# checkout's VERSION, a copy in a built package).
__version__ = (_Path(__file__).resolve().parent / "VERSION").read_text(encoding="ascii").strip()

_log_from_environment()


def plot(codes, path=None, **options):
    """One trace per list position, the trigger marked; see
    korvex.plotting.plot. Needs matplotlib."""
    from .plotting import plot as _plot

    return _plot(codes, path, **options)


__all__ = [
    "AcquisitionEndedError", "AcquisitionError", "AcquisitionStatus", "AcquisitionTimeoutError",
    "AlreadyOpenError", "BadIdError", "BadParameterError", "BusyError", "ClockSource", "Group", "GroupEndedError",
    "KorvexError", "Library", "LibraryNotFoundError", "METADATA_KEYS", "NoMemoryError",
    "NotFoundError", "NotOpenError", "NotPreparedError", "OpenFailedError", "RangeEntry",
    "RangeTable", "RangeTableError", "Recording", "STATUS_TABLE", "SampleOverflowError",
    "SampleOverflowWarning", "SamplingSettings", "SamplingState", "StatusCode", "StreamGapWarning",
    "TooManyUnitsError", "TraceEvent", "TransferFailedError", "TriggerMode", "Unit",
    "WorkerTimeoutError", "close_all", "error_for", "load", "load_library", "open", "plot",
    "save", "sim", "status_text", "subscribe", "trace", "units",
]
