# SPDX-License-Identifier: MIT
"""Waiting for scans: through Korvex_Scans_Wait where the library has it,
which returns as soon as the worker has stored enough scans or the
acquisition has ended, else by polling Korvex_Status_Read.

The wait is made in slices of at most SLICE_S seconds, so that a thread
waiting with no limit still sees Ctrl-C in that time (the interpreter
handles signals only between calls).
"""

import ctypes
import time
from typing import TYPE_CHECKING, Callable, Optional

from .errors import StatusCode, error_for
from .settings import SamplingState

if TYPE_CHECKING:
    from .unit import AcquisitionStatus, Unit

SCANS_WAIT = "Korvex_Scans_Wait"
_WOKEN = (StatusCode.OK, StatusCode.ENDED, StatusCode.TIMED_OUT)
SLICE_S = 0.25


def scans_wait(unit: "Unit", min_scans: int, timeout: Optional[float],
               pause: float) -> "AcquisitionStatus":
    """The unit's status once at least `min_scans` scans are ready to fetch,
    the acquisition has stopped or `timeout` seconds (None: no limit) have
    passed, whichever comes first. `pause`: the time between two polls where
    the library cannot wait itself."""
    deadline = None if timeout is None else time.monotonic() + max(timeout, 0.0)
    wait = _library_wait(unit) if unit.library.has(SCANS_WAIT) else None
    quick = False
    while True:
        status = unit.status()
        if status.count >= min_scans or status.state == SamplingState.STOPPED:
            return status
        slice_s = SLICE_S if deadline is None else min(SLICE_S, deadline - time.monotonic())
        if slice_s <= 0:
            return status
        # A wait that came back at once without what was asked for (one
        # that counts scans otherwise than the status does) is not left to
        # spin: the next turn is paced as a poll.
        if wait is not None and not quick:
            began = time.monotonic()
            wait(min_scans, slice_s)
            quick = time.monotonic() - began < 0.0005
        else:
            time.sleep(min(pause, slice_s))
            quick = False


def _library_wait(unit: "Unit") -> Callable[[int, float], None]:
    function = unit.library.dll.Korvex_Scans_Wait
    count = ctypes.c_uint32()

    def wait(min_scans: int, seconds: float) -> None:
        # At least 1 ms: a wait of 0 ms would only poll.
        status = function(unit.id, min(max(min_scans, 0), 0xFFFFFFFF),
                          max(1, int(seconds * 1000)), ctypes.byref(count))
        # Scans ready, the run ended or the time up: the status says which.
        if status not in _WOKEN:
            raise error_for(status, text=unit.library.status_text(status), function=SCANS_WAIT)

    return wait
