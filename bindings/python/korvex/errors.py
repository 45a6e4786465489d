# SPDX-License-Identifier: MIT
"""Status codes of the library and the exceptions that carry them.

STATUS_TABLE mirrors KORVEX_STATUS_TABLE in korvex.h (name, value, text); the
test suite holds it against the library's own Korvex_Status_Text. Every code
but OK has its own KorvexError subclass, so callers can catch exactly the
failure they expect (``except korvex.BusyError``).
"""

import enum
from typing import TYPE_CHECKING, Any, Dict, Iterable, Optional, Tuple, Type

if TYPE_CHECKING:
    from .recording import Recording

class StatusCode(enum.IntEnum):
    """Status codes returned by the library's functions (0 is success)."""

    OK = 0
    BAD_ID = 1
    ALREADY_OPEN = 3
    TOO_MANY_UNITS = 4
    OPEN_FAILED = 5
    NOT_FOUND = 6
    NOT_OPEN = 7
    BAD_PARAMETER = 8
    TRANSFER_FAILED = 9
    NO_MEMORY = 10
    BUSY = 11
    NOT_PREPARED = 12
    TIMED_OUT = 20  # Korvex_Scans_Wait: the time passed first
    ENDED = 21      # Korvex_Scans_Wait: the acquisition has ended
    WORKER_TIMEOUT = 99


_TEXTS: Dict[int, str] = {
    StatusCode.OK: "success",
    StatusCode.BAD_ID: "unit ID above 15",
    StatusCode.ALREADY_OPEN: "unit already open",
    StatusCode.TOO_MANY_UNITS: "more than 16 unit interfaces present",
    StatusCode.OPEN_FAILED: "unit interface failed to open",
    StatusCode.NOT_FOUND: "no unit answered with this ID",
    StatusCode.NOT_OPEN: "unit not open",
    StatusCode.BAD_PARAMETER: "argument out of range",
    StatusCode.TRANSFER_FAILED: "transfer to or from the unit failed",
    StatusCode.NO_MEMORY: "acquisition buffers could not be allocated",
    StatusCode.BUSY: "acquisition is running",
    StatusCode.NOT_PREPARED: "no acquisition buffers exist",
    StatusCode.TIMED_OUT: "the wait timed out",
    StatusCode.ENDED: "the acquisition has ended",
    StatusCode.WORKER_TIMEOUT: "acquisition worker did not end in time",
}

# (name, value, text), in the order of the C header's table.
STATUS_TABLE: Tuple[Tuple[str, int, str], ...] = tuple(
    (code.name, code.value, _TEXTS[code]) for code in StatusCode)


def status_text(code: int) -> str:
    """The table's text for a status code ("unknown status" for others)."""
    return _TEXTS.get(int(code), "unknown status")


class KorvexError(Exception):
    """A library function answered with a status code other than OK.

    Attributes: ``code`` (int), ``status`` (StatusCode, or None for a value
    the table does not know), ``name`` ("NOT_OPEN", ...), ``text`` (the
    library's text for the code), ``function`` (the C function that answered,
    or None when the binding refused an argument before calling it) and
    ``detail`` (the binding's own explanation, or None).
    """

    def __init__(self, code: int, text: Optional[str] = None, function: Optional[str] = None,
                 detail: Optional[str] = None) -> None:
        self.code = int(code)
        self.status: Optional[StatusCode]
        try:
            self.status = StatusCode(self.code)
        except ValueError:
            self.status = None
        self.name = self.status.name if self.status is not None else "UNKNOWN"
        self.text = text if text is not None else status_text(self.code)
        self.function = function
        self.detail = detail
        message = f"{self.text} ({self.name}, {self.code})"
        if detail:
            message = f"{detail}: {message}"
        if function:
            message = f"{function}: {message}"
        super().__init__(message)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (self.__class__, (self.code, self.text, self.function, self.detail))


class BadIdError(KorvexError, ValueError):
    """Unit ID outside 0 to 15."""


class AlreadyOpenError(KorvexError):
    """The unit ID is already open in this process."""


class TooManyUnitsError(KorvexError):
    """More than 16 unit interfaces are present."""


class OpenFailedError(KorvexError):
    """The unit's interface failed to open."""


class NotFoundError(KorvexError):
    """No present unit answered with this unit ID."""


class NotOpenError(KorvexError):
    """The unit is not open."""


class BadParameterError(KorvexError, ValueError):
    """An argument is outside its range."""


class TransferFailedError(KorvexError):
    """A transfer to or from the unit failed."""


class NoMemoryError(KorvexError):
    """The acquisition buffers could not be allocated."""


class BusyError(KorvexError):
    """An acquisition is running."""


class NotPreparedError(KorvexError):
    """No acquisition buffers exist: nothing was started, or they were cleared."""


class TimedOutError(KorvexError, TimeoutError):
    """A wait for scans timed out (Korvex_Scans_Wait)."""


class EndedError(KorvexError):
    """The acquisition waited for has ended (Korvex_Scans_Wait)."""


class WorkerTimeoutError(KorvexError):
    """The acquisition worker did not end in time; clearing may be retried."""


ERROR_CLASSES: Dict[int, Type[KorvexError]] = {
    StatusCode.BAD_ID: BadIdError,
    StatusCode.ALREADY_OPEN: AlreadyOpenError,
    StatusCode.TOO_MANY_UNITS: TooManyUnitsError,
    StatusCode.OPEN_FAILED: OpenFailedError,
    StatusCode.NOT_FOUND: NotFoundError,
    StatusCode.NOT_OPEN: NotOpenError,
    StatusCode.BAD_PARAMETER: BadParameterError,
    StatusCode.TRANSFER_FAILED: TransferFailedError,
    StatusCode.NO_MEMORY: NoMemoryError,
    StatusCode.BUSY: BusyError,
    StatusCode.NOT_PREPARED: NotPreparedError,
    StatusCode.TIMED_OUT: TimedOutError,
    StatusCode.ENDED: EndedError,
    StatusCode.WORKER_TIMEOUT: WorkerTimeoutError,
}


# What a NotFoundError from an open adds: the one text for it in the package
# (the tool has its own, in tools/acquisition/unit_session.cpp, saying the same).
NO_UNIT_HINT = ("is a unit plugged in? On Linux you need read and write permission on its "
                "device node under /dev/bus/usb (a udev rule, or run as root); on Windows "
                "the unit needs the WinUSB driver")
NO_SIMULATED_UNIT_HINT = ("the simulated units have the IDs 0 and 1, or those that "
                          "korvex.sim.unit_add() plugged in")


def not_found_hint(simulated: bool) -> str:
    """What to check when no unit answered with the ID asked for."""
    return NO_SIMULATED_UNIT_HINT if simulated else NO_UNIT_HINT


def error_for(code: int, text: Optional[str] = None, function: Optional[str] = None,
              detail: Optional[str] = None) -> KorvexError:
    """The exception for a status code other than OK: the code's subclass of
    KorvexError, or KorvexError itself for a value the table does not know."""
    cls = ERROR_CLASSES.get(int(code), KorvexError)
    return cls(code, text=text, function=function, detail=detail)


# ---- Failures of the binding itself, not status codes of the library ----

class LibraryNotFoundError(OSError):
    """No loadable libkorvex (or libkorvex_sim) was found.

    ``places`` lists every place looked at, each as (place, reason).
    """

    def __init__(self, library_name: str, places: Iterable[Tuple[str, str]]) -> None:
        self.library_name = library_name
        self.places = list(places)
        lines = [f"{library_name} not found; looked at:"]
        lines += [f"  {place}: {reason}" for place, reason in self.places]
        super().__init__("\n".join(lines))


class AcquisitionError(Exception):
    """An acquisition did not deliver what was asked of it."""


class AcquisitionTimeoutError(AcquisitionError, TimeoutError):
    """The trigger, or the scans after it, did not come within the timeout.

    ``recording`` holds every scan fetched until then (a korvex.Recording),
    or None.
    """

    def __init__(self, message: str, recording: "Optional[Recording]" = None) -> None:
        super().__init__(message)
        self.recording = recording


class SampleOverflowError(AcquisitionError):
    """The unit's sample memory overflowed, so scans were lost.

    ``recording`` holds what was fetched anyway (a korvex.Recording) and
    ``codes`` its codes array; both None when nothing was fetched.
    """

    def __init__(self, message: str, recording: "Optional[Recording]" = None) -> None:
        super().__init__(message)
        self.recording = recording
        self.codes: Any = None if recording is None else getattr(recording, "codes", recording)


class AcquisitionEndedError(AcquisitionError):
    """A stream's acquisition ended before the stream was complete: its rings
    filled up because blocks were fetched too slowly, or it was stopped from
    outside the stream."""


class SampleOverflowWarning(UserWarning):
    """The unit's sample memory overflowed during an acquisition."""


class RateRoundedWarning(UserWarning):
    """A rate_hz that no whole-microsecond interval gives exactly was taken
    as the nearest interval; the message names the rate that gives."""
