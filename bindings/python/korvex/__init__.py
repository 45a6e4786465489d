# SPDX-License-Identifier: MIT
"""Python access to the Korvex USB analogue-input unit.

A pure-Python package over the library's exported C functions (ctypes), with
acquired codes as numpy int16 arrays of shape (positions, scans).

    import korvex
    with korvex.open(0, simulated=True) as unit:
        codes = unit.acquire([0, 1], interval_us=100, pretrigger_count=100,
                             sample_count=1000)
    korvex.plot(codes, "scans.png", trigger_index=100)
"""

from pathlib import Path as _Path

from . import sim
from .errors import (STATUS_TABLE, AcquisitionEndedError, AcquisitionError,
                     AcquisitionTimeoutError, AlreadyOpenError, BadIdError, BadParameterError,
                     BusyError, KorvexError, LibraryNotFoundError, NoMemoryError, NotFoundError,
                     NotOpenError, NotPreparedError, OpenFailedError, SampleOverflowError,
                     SampleOverflowWarning, StatusCode, TooManyUnitsError, TransferFailedError,
                     WorkerTimeoutError, error_for, status_text)
from .identity import units
from .library import Library, load as load_library
from .settings import ClockSource, SamplingSettings, SamplingState, TriggerMode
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
    "AlreadyOpenError", "BadIdError", "BadParameterError", "BusyError", "ClockSource",
    "KorvexError", "Library", "LibraryNotFoundError", "NoMemoryError", "NotFoundError",
    "NotOpenError", "NotPreparedError", "OpenFailedError", "STATUS_TABLE", "SampleOverflowError",
    "SampleOverflowWarning", "SamplingSettings", "SamplingState", "StatusCode",
    "TooManyUnitsError", "TraceEvent", "TransferFailedError", "TriggerMode", "Unit",
    "WorkerTimeoutError", "close_all", "error_for", "load_library", "open", "plot", "sim",
    "status_text", "trace", "units",
]
