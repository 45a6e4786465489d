# SPDX-License-Identifier: MIT
"""An open unit: digital ports, single conversions and acquisition.

Every method is one or a few calls of the library's exports. ctypes releases
the interpreter lock during each call, and the library lets any thread call
any export, so one thread may stop() while another waits in acquire() or
iterates stream(); a stop from outside ends a stream normally. Waits for
scans go through korvex.waiting (the library's own wait where it has one).
"""

import ctypes
import datetime
import threading
import time
import warnings
import weakref
from pathlib import Path
from typing import (TYPE_CHECKING, Any, AsyncIterator, Callable, Generator, List, NamedTuple,
                    Optional, Sequence, Tuple, Union, overload)

import numpy as np
import numpy.typing as npt

from . import identity as _identity
from . import library as _library
from . import ranges as _ranges
from . import recording as _recording
from . import waiting as _waiting
from .errors import (AcquisitionEndedError, AcquisitionTimeoutError, BadIdError,
                     BadParameterError, NotOpenError, NotPreparedError, SampleOverflowError,
                     SampleOverflowWarning, StatusCode, error_for, not_found_hint)
from .settings import ClockSource, SamplingSettings, SamplingState, TriggerMode, fit

if TYPE_CHECKING:
    from .callbacks import ScanCallbacks
    from .group import Group

Codes = npt.NDArray[np.int16]
RangesGiven = Union[str, Path, _ranges.RangeTable, None]


class AcquisitionStatus(NamedTuple):
    """What Unit.status() reports.

    state: a SamplingState. overflow: True once the unit's sample memory has
    overflowed during this acquisition. count: scans ready to fetch (0 while
    the trigger has not fired)."""

    state: SamplingState
    overflow: bool
    count: int  # type: ignore[assignment]  # the field, not tuple.count


_OVERFLOW_CHOICES = ("raise", "warn", "ignore")


class _Unresolved:
    """A Unit's range table before the default rule is applied."""


_UNRESOLVED = _Unresolved()


@overload
def open(unit_id: int, simulated: bool = ...,  # noqa: A001 - korvex.open
         library: Union[str, Path, None] = ..., ranges: RangesGiven = ...) -> "Unit": ...


@overload
def open(unit_id: Sequence[int], simulated: bool = ...,  # noqa: A001 - korvex.open
         library: Union[str, Path, None] = ..., ranges: RangesGiven = ...) -> "Group": ...


def open(unit_id: Union[int, Sequence[int]], simulated: bool = False,  # noqa: A001 - korvex.open
         library: Union[str, Path, None] = None,
         ranges: RangesGiven = None) -> Union["Unit", "Group"]:
    """Opens the unit whose ID is `unit_id` (0 to 15) and returns its Unit;
    a list of IDs opens them as one korvex.Group (korvex.group).

    simulated=True uses libkorvex_sim, whose units korvex.sim controls.
    `library` names the library file to load (see korvex.library for where
    it is looked for otherwise). `ranges` is the unit's range table, a path
    or a korvex.RangeTable; None applies the default rule (the simulated
    unit's table, or the config file's; see korvex.ranges). Use it as a
    context manager: ``with korvex.open(0) as unit: ...`` stops and closes
    the unit at the end of the block, also after an exception.
    """
    if isinstance(unit_id, Sequence):
        # Several units as one acquisition: a korvex.Group (group.py).
        from .group import Group

        return Group(unit_id, simulated=simulated, library=library, ranges=ranges)
    return Unit(unit_id, simulated=simulated, library=library, ranges=ranges)


_live_units: "weakref.WeakSet[Unit]" = weakref.WeakSet()


def close_all() -> None:
    """Closes every Unit opened through this package and not yet closed,
    for instance one whose variable was lost in an interactive session
    (opening its ID again would answer AlreadyOpenError)."""
    for unit in list(_live_units):
        try:
            unit.close()
        except Exception:  # noqa: BLE001 - close the others all the same
            pass


def _check(lib: _library.Library, status: int, function: str,
           detail: Optional[Callable[[int], Optional[str]]] = None) -> None:
    if status != StatusCode.OK:
        raise error_for(status, text=lib.status_text(status), function=function,
                        detail=detail(status) if detail is not None else None)


def _open_detail(simulated: bool) -> Callable[[int], Optional[str]]:
    return lambda status: not_found_hint(simulated) if status == StatusCode.NOT_FOUND else None


def _close_quietly(dll: Any, unit_id: int, acquiring: List[bool]) -> None:
    # Last resort for a Unit dropped without close(): leave no sampling unit
    # and no worker behind.
    if acquiring[0]:
        dll.Korvex_Sampling_Stop(unit_id)
    dll.Korvex_Device_Close(unit_id)


class Unit:
    """One open unit. Obtain it with korvex.open()."""

    def __init__(self, unit_id: int, simulated: bool = False,
                 library: Union[str, Path, None] = None, ranges: RangesGiven = None) -> None:
        try:
            self.id = fit(unit_id, 16, False, "unit_id")
        except BadParameterError as error:
            raise BadIdError(StatusCode.BAD_ID, detail=error.detail) from None
        # A table given is read now, so a bad one fails before the open; the
        # default rule waits until a table is needed.
        self._table: Union[_ranges.RangeTable, None, _Unresolved] = (
            _UNRESOLVED if ranges is None else _ranges.table_for(self.id, simulated, ranges))
        self.library = _library.load(simulated, library)
        self._dll = self.library.dll
        self._settings: Optional[SamplingSettings] = None
        self._acquiring = [False]  # shared with the finalizer
        self._stop_requested = False
        self._open = False
        # The on_scans() delivery that takes this unit's scans, if any: no
        # other fetch may take them meanwhile.
        self._callbacks: "Optional[ScanCallbacks]" = None
        _check(self.library, self._dll.Korvex_Device_Open(self.id), "Korvex_Device_Open",
               _open_detail(self.library.simulated))
        self._open = True
        self._finalizer = weakref.finalize(self, _close_quietly, self._dll, self.id,
                                           self._acquiring)
        _live_units.add(self)

    # ---- lifetime -------------------------------------------------------

    @property
    def is_open(self) -> bool:
        return self._open

    @property
    def simulated(self) -> bool:
        return self.library.simulated

    @property
    def settings(self) -> Optional[SamplingSettings]:
        """The settings of the latest start, or None."""
        return self._settings

    @property
    def ranges(self) -> Optional[_ranges.RangeTable]:
        """The unit's korvex.RangeTable, or None when none is known (see
        korvex.ranges for which table applies)."""
        if isinstance(self._table, _Unresolved):
            self._table = _ranges.table_for(self.id, self.simulated)
        return self._table

    def close(self) -> None:
        """Stops the unit's sampling if this Unit started it, ends the
        acquisition, frees its buffers and releases the unit. A second call
        does nothing. A failing stop is raised after the unit is released.
        An on_scans() delivery is ended first (without its remaining
        scans)."""
        if not self._open:
            return
        callbacks = self._callbacks
        if callbacks is not None:
            callbacks.stop()
        self._finalizer.detach()
        _live_units.discard(self)
        self._open = False
        error = None
        if self._acquiring[0]:
            self._acquiring[0] = False
            status = self._dll.Korvex_Sampling_Stop(self.id)
            if status != StatusCode.OK:
                error = error_for(status, text=self.library.status_text(status),
                                  function="Korvex_Sampling_Stop")
        self._dll.Korvex_Device_Close(self.id)
        if error is not None:
            raise error

    def __enter__(self) -> "Unit":
        return self

    def __exit__(self, exc_type: Any, exc: Any, traceback: Any) -> None:
        if exc_type is None:
            self.close()
        else:
            # The exception in flight says what went wrong; a failure while
            # cleaning up after it would only hide it.
            try:
                self.close()
            except Exception:  # noqa: BLE001
                pass

    def __repr__(self) -> str:
        kind = "simulated " if self.simulated else ""
        state = "open" if self._open else "closed"
        return f"<korvex {kind}Unit {self.id} ({state})>"

    def _require_open(self, function: str) -> None:
        if not self._open:
            raise NotOpenError(StatusCode.NOT_OPEN, function=function,
                               detail=f"unit {self.id} was closed")

    def _call(self, function: str, *args: Any,
              detail: Optional[Callable[[int], Optional[str]]] = None) -> None:
        self._require_open(function)
        _check(self.library, getattr(self._dll, function)(self.id, *args), function, detail)

    # ---- identity ---------------------------------------------------------

    @property
    def info(self) -> _identity.UnitInfo:
        """What the library read from the unit at its open, as a dict:
        unit_id, interface_name, calibration_source ("block": the unit's own
        calibration; "defaults": its block had no "CAL" signature), offsets
        and gains (14 each, per input range: code = (raw - offset) * gain)."""
        self._require_open("Korvex_Calibration_Get")
        return _identity.unit_info(self.library, self.id)

    @property
    def calibration_block(self) -> bytes:
        """The unit's 128-byte calibration block as its open read it (bytes)."""
        self._require_open("Korvex_Calibration_Block_Get")
        return _identity.calibration_block(self.library, self.id)

    # ---- immediate I/O --------------------------------------------------

    def pio_write(self, value: int) -> None:
        """Sets the 2-bit digital output port to `value` (0 to 3)."""
        self._call("Korvex_Pio_Write", fit(value, 8, False, "value"))

    def pio_read(self) -> int:
        """The 8-bit digital input port."""
        value = ctypes.c_uint8()
        self._call("Korvex_Pio_Read", ctypes.byref(value))
        return value.value

    def single_sample(self, channel: int, range: int = 0) -> int:  # noqa: A002
        """One conversion of input channel 0..15 in input range 0..13, as a
        code 0..4095. Refused with BusyError while an acquisition runs."""
        code = ctypes.c_int16()
        self._call("Korvex_Single_Sample", fit(channel, 8, False, "channel"),
                   fit(range, 8, False, "range"), ctypes.byref(code))
        return code.value

    # ---- acquisition ----------------------------------------------------

    def start(self, channels: Union[Sequence[int], SamplingSettings], *, volts: bool = False,
              **settings: Any) -> SamplingSettings:
        """Starts a continuous triggered acquisition and returns its
        SamplingSettings.

        `channels` is the list of input channels (one per list position), or
        a ready SamplingSettings. The keywords are those of
        SamplingSettings.create(): ranges, trigger_mode (a TriggerMode),
        trigger_level, trigger_channel, clock_source (a ClockSource),
        interval_us or rate_hz (and exact_rate), pretrigger_count,
        sample_count. A trigger_level in volts ("0.5V", or a float with
        volts=True) is converted through the unit's range table.
        """
        if self._callbacks is not None:
            raise RuntimeError(f"{self!r} delivers its scans to an on_scans() callback; stop "
                               f"that first")
        if isinstance(channels, SamplingSettings):
            if settings or volts:
                raise TypeError("keyword settings given together with a SamplingSettings")
            record = channels
        else:
            if (volts or isinstance(settings.get("trigger_level"), str)) and (
                    "range_table" not in settings):
                settings["range_table"] = self.ranges
            record = SamplingSettings.create(channels, volts=volts, **settings)
        # A refusal names the field at fault, as the library's own check does.
        self._call("Korvex_Sample_Start", ctypes.byref(record),
                   detail=lambda status: record.check(self.library) or None)
        copy = SamplingSettings()
        ctypes.memmove(ctypes.byref(copy), ctypes.byref(record), ctypes.sizeof(record))
        self._settings = copy
        self._acquiring[0] = True
        self._stop_requested = False
        return copy

    def trigger(self) -> None:
        """Requests the software trigger (TriggerMode.SOFTWARE)."""
        self._call("Korvex_Sampling_Trigger")

    def stop(self) -> None:
        """Stops the unit's sampling. Scans already fetched into the rings
        stay readable."""
        self._stop_requested = True
        self._call("Korvex_Sampling_Stop")
        self._acquiring[0] = False

    def clear(self) -> None:
        """Ends the acquisition worker and frees the acquisition buffers."""
        self._call("Korvex_Memory_Clear")

    def status(self) -> AcquisitionStatus:
        """An AcquisitionStatus(state, overflow, count)."""
        state, overflow, count = ctypes.c_uint8(), ctypes.c_uint8(), ctypes.c_int32()
        self._call("Korvex_Status_Read", ctypes.byref(state), ctypes.byref(overflow),
                   ctypes.byref(count))
        return AcquisitionStatus(SamplingState(state.value), bool(overflow.value), count.value)

    def read(self, max_scans: Optional[int] = None) -> Codes:
        """Fetches up to `max_scans` scans (default: the ring length), oldest
        first, as an int16 array of shape (positions, scans delivered).

        The library writes straight into the array: row k is list position
        k's block. The result is a view of the first scans of that array.
        Refused (RuntimeError) while an on_scans() callback takes the scans.
        """
        callbacks = self._callbacks
        if callbacks is not None and threading.current_thread() is not callbacks.thread:
            raise RuntimeError(f"{self!r} delivers its scans to an on_scans() callback; a "
                               f"read would take scans from it")
        if self._settings is None:
            # Nothing started through this Unit: let the library say why
            # there is nothing to read.
            count, spare = ctypes.c_int32(0), ctypes.c_int16()
            self._call("Korvex_Memory_Read", ctypes.byref(spare), ctypes.byref(count))
            raise NotPreparedError(StatusCode.NOT_PREPARED, function="Korvex_Memory_Read",
                                   detail=f"no acquisition was started through {self!r}")
        if max_scans is None:
            max_scans = self._settings.sample_count
        requested = fit(max_scans, 32, True, "max_scans")
        if requested < 0:
            raise BadParameterError(StatusCode.BAD_PARAMETER,
                                    detail=f"max_scans = {requested} is negative")
        codes = np.empty((self._settings.channel_count, requested), dtype=np.int16)
        count = ctypes.c_int32(requested)
        self._call("Korvex_Memory_Read", codes.ctypes.data_as(ctypes.POINTER(ctypes.c_int16)),
                   ctypes.byref(count))
        return codes[:, : count.value]

    def acquire(self, channels: Union[Sequence[int], SamplingSettings], *,
                timeout: Optional[float] = 5.0, trigger_timeout: Optional[float] = 5.0,
                software_trigger: bool = True, overflow: str = "raise",
                volts: Optional[bool] = None, **settings: Any) -> _recording.Recording:
        """Starts an acquisition, waits for it to complete (the trigger fired
        and the rings filled), fetches it, stops the unit and returns a
        korvex.Recording.

        Its codes are (positions, sample_count) with the triggering scan at
        index pretrigger_count (its trigger_index); the Recording stands in
        for that codes array (np.asarray, indexing, shape). `volts`: None
        gives volts when the unit has a range table, True insists on them
        (RangeTableError before anything starts when there is none) and
        takes a float given as trigger_level as volts, False gives codes
        only. In TriggerMode.SOFTWARE the trigger is requested right after
        the start unless software_trigger is False.

        Waiting: up to `trigger_timeout` seconds for the trigger, then,
        from the trigger on, up to `timeout` seconds without a new scan, so
        a run may take as long as its scans need; each wait at least three
        intervals of the internal clock; None for either: no limit. A
        timeout raises AcquisitionTimeoutError; its ``recording`` holds
        every scan fetched (after a trigger that never came: the newest
        scans, with no trigger index). `overflow` says what an overflow of
        the unit's sample memory does: "raise" (SampleOverflowError,
        carrying the recording), "warn" (SampleOverflowWarning) or
        "ignore". A stop() from another thread ends the run early; the
        recording then says interrupted.
        """
        _check_overflow_choice(overflow)
        table = self._volts_table(volts)
        identity = _recording.unit_identity(self)
        started = datetime.datetime.now(datetime.timezone.utc)
        record = self.start(channels, volts=volts is True, **settings)
        try:
            metadata = _recording.acquisition_metadata(record, table, identity, started)
            if volts is False:
                metadata["values"] = "codes"
            if software_trigger and record.trigger_mode == TriggerMode.SOFTWARE:
                self.trigger()
            status, triggered, late = self._completion_wait(record, timeout, trigger_timeout)
            # As with the tool: interrupted by a stop from outside, not by a
            # timeout (whose error says so).
            interrupted = self._stop_requested
            if late is not None:
                # Stopped first, so that the rings hold still for the fetch.
                self._acquiring[0] = False
                self._dll.Korvex_Sampling_Stop(self.id)
            codes = self.read(record.sample_count)
        except BaseException:
            self._end_quietly()
            raise
        if late is not None:
            self._end_quietly()
            if (not triggered and codes.shape[1] == 0
                    and record.clock_source == ClockSource.EXTERNAL):
                # Nothing in the rings at all: no trigger could have been seen.
                late = f"the external clock gave no scan within {trigger_timeout} s"
        else:
            self.stop()
            self.clear()
        metadata.update(trigger_index=record.pretrigger_count if triggered else None,
                        overflow=status.overflow, scans=codes.shape[1], interrupted=interrupted)
        recording = _recording.Recording(codes, metadata)
        if late is not None:
            raise AcquisitionTimeoutError(late, recording)
        _report_overflow(status.overflow, overflow, recording)
        return recording

    def _volts_table(self, volts: Optional[bool]) -> Optional[_ranges.RangeTable]:
        """The range table for an acquisition's volts, None for codes only."""
        if volts not in (None, True, False):
            raise ValueError(f"volts must be None, True or False, not {volts!r}")
        table = None if volts is False else self.ranges
        if volts and table is None:
            raise _ranges.RangeTableError(
                _ranges.config_path(), None,
                f"no range table for unit {self.id}, so no volts: pass ranges=FILE or name "
                f"one as [units.{self.id}] ranges = \"FILE\" in this config file")
        return table

    def _completion_wait(self, record: SamplingSettings, timeout: Optional[float],
                         trigger_timeout: Optional[float]
                         ) -> Tuple[AcquisitionStatus, bool, Optional[str]]:
        """Waits until the acquisition stops. (last status, whether the
        trigger fired, None or what did not come in time)."""
        pause = _poll_seconds(record)
        # Either wait lasts at least three intervals of the unit's own clock,
        # as the korvex tool's do.
        least = 3 * record.interval_us * 1e-6 if record.clock_source == ClockSource.INTERNAL else 0
        patience = None if timeout is None else max(timeout, least)
        trigger_patience = None if trigger_timeout is None else max(trigger_timeout, least)
        started = time.monotonic()
        seen, progress_at, triggered = -1, started, False
        status = self.status()
        while True:
            now = time.monotonic()
            if status.state == SamplingState.STOPPED:
                # Ended by itself once the rings were full (which takes the
                # trigger), or stopped from outside.
                return status, triggered or not self._stop_requested, None
            if status.state == SamplingState.WAITING:
                # Count is 0 until the trigger fires: wait for the first scan.
                wanted = 1
                if trigger_patience is None:
                    left = None
                elif now - started > trigger_patience:
                    return status, False, f"the trigger did not come within {trigger_timeout} s"
                else:
                    left = started + trigger_patience - now
            else:
                triggered = True
                wanted = record.sample_count
                if status.count != seen:
                    seen, progress_at = status.count, now
                elif patience is not None and now - progress_at > patience:
                    return status, True, (f"no scan came for {timeout} s after scan {seen} "
                                          f"of {record.sample_count}")
                left = None if patience is None else progress_at + patience - now
            # A little past the limit, so that the next turn finds it passed.
            status = _waiting.scans_wait(self, wanted, None if left is None else left + 0.001,
                                         pause)

    def stream(self, channels: Union[Sequence[int], SamplingSettings], *,
               scans: Optional[int] = None, block_scans: Optional[int] = None,
               timeout: Optional[float] = 5.0, software_trigger: bool = True,
               overflow: str = "raise", volts: bool = False,
               **settings: Any) -> Generator[Codes, None, None]:
        """Starts an acquisition and yields its scans in blocks, each an int16
        array of shape (positions, n), while it goes on.

        The first block begins with the pretrigger_count scans before the
        triggering scan. Blocks follow each other without a gap; a fetch
        makes ring space, so the acquisition goes on as long as blocks are
        taken before the rings (sample_count scans) fill up. If they do fill,
        the acquisition ends and, once its last scans are delivered,
        AcquisitionEndedError is raised. The stream ends after `scans` scans
        (None: until stop() is called or the generator is closed), and the
        unit is stopped when it ends in any way. `block_scans` caps a block's
        length. AcquisitionTimeoutError when no scan comes for `timeout`
        seconds (None: no limit); `software_trigger` and `overflow` as for
        acquire(); `volts` as for start(): a float given as trigger_level
        is volts (the blocks are codes all the same).
        """
        _check_overflow_choice(overflow)
        limit = _block_limit(block_scans)
        record = self.start(channels, volts=volts, **settings)
        yield from self._blocks(record, 1, limit, scans, timeout, software_trigger, overflow)

    def _blocks(self, record: SamplingSettings, least: int, most: Optional[int],
                scans: Optional[int], timeout: Optional[float], software_trigger: bool,
                overflow: str) -> Generator[Codes, None, None]:
        """The started acquisition's scans in blocks of `least` to `most`
        (None: the ring length) scans, the last one shorter when the
        acquisition ends; see stream()."""
        most = record.sample_count if most is None else most
        try:
            if software_trigger and record.trigger_mode == TriggerMode.SOFTWARE:
                self.trigger()
            pause = _poll_seconds(record)
            delivered = 0
            seen = 0
            deadline = None if timeout is None else time.monotonic() + timeout
            while scans is None or delivered < scans:
                wanted = least if scans is None else min(least, scans - delivered)
                left = None if deadline is None else deadline - time.monotonic() + 0.001
                status = _waiting.scans_wait(self, wanted, left, pause)
                if status.overflow and overflow != "ignore":
                    _report_overflow(True, overflow, None)
                    overflow = "ignore"  # warned once
                ended = status.state == SamplingState.STOPPED
                if status.count >= wanted or (ended and status.count > 0):
                    count = min(status.count, most)
                    if scans is not None:
                        count = min(count, scans - delivered)
                    block = self.read(count)
                    delivered += block.shape[1]
                    seen = status.count - block.shape[1]
                    deadline = None if timeout is None else time.monotonic() + timeout
                    yield block
                    continue
                if ended:
                    if self._stop_requested:
                        return
                    raise AcquisitionEndedError(
                        f"the acquisition ended after {delivered} scans: the rings of "
                        f"{record.sample_count} scans filled up before they were fetched")
                if status.count > seen:
                    # Scans are coming, only not yet enough of them.
                    seen = status.count
                    deadline = None if timeout is None else time.monotonic() + timeout
                elif deadline is not None and time.monotonic() >= deadline:
                    what = "the trigger" if status.state == SamplingState.WAITING else "a scan"
                    raise AcquisitionTimeoutError(f"{what} did not come within {timeout} s")
        finally:
            self._end_quietly()

    def on_scans(self, scans: int, callback: Callable[[Codes], Any], *,
                 timeout: Optional[float] = None, software_trigger: bool = True,
                 overflow: str = "raise") -> "ScanCallbacks":
        """Calls `callback(block)` with every `scans` scans of the running
        acquisition (started with start()), in order, each scan once, on a
        thread of the binding's own (never the library's worker), until the
        acquisition ends; the last block may be shorter. Returns the
        korvex.ScanCallbacks that runs them: its wait() gives how the
        deliveries ended, stop() ends them. A callback slower than the
        scans leaves them in the rings, which hold sample_count scans; once
        they are full the acquisition ends, and after the scans they hold,
        wait() raises AcquisitionEndedError. `timeout`: seconds without a
        new scan before AcquisitionTimeoutError (None: no limit);
        `software_trigger` and `overflow` as for stream().
        """
        from .callbacks import ScanCallbacks

        _check_overflow_choice(overflow)
        least = _block_limit(scans, "scans")
        if least is None:
            raise TypeError("scans must be a number of scans, not None")
        if self._callbacks is not None:
            raise RuntimeError(f"{self!r} already delivers its scans to an on_scans() callback")
        record = self._settings
        if record is None or not self._acquiring[0]:
            self._require_open("Korvex_Memory_Read")
            raise NotPreparedError(StatusCode.NOT_PREPARED, function="Korvex_Memory_Read",
                                   detail=f"no acquisition runs that was started through "
                                          f"{self!r}: start() one first")
        if least > record.sample_count:
            raise BadParameterError(StatusCode.BAD_PARAMETER,
                                    detail=f"scans = {least} is more than the rings hold "
                                           f"(sample_count = {record.sample_count})")
        blocks = self._blocks(record, least, least, None, timeout, software_trigger, overflow)
        self._callbacks = ScanCallbacks(self, least, callback, blocks)
        self._callbacks.start()
        return self._callbacks

    def _callbacks_ended(self, callbacks: "ScanCallbacks") -> None:
        if self._callbacks is callbacks:
            self._callbacks = None

    def stream_async(self, channels: Union[Sequence[int], SamplingSettings],
                     **options: Any) -> AsyncIterator[Codes]:
        """stream() for asyncio: ``async for block in unit.stream_async(...)``
        with the same arguments and the same blocks. Each wait for scans runs
        in a thread of the event loop's executor, so the loop goes on
        meanwhile; cancelling the task stops the unit."""
        from .asynchronous import stream_async

        return stream_async(self, channels, **options)

    async def acquire_async(self, channels: Union[Sequence[int], SamplingSettings],
                            **options: Any) -> _recording.Recording:
        """acquire() for asyncio: ``await unit.acquire_async(...)``, run in a
        thread of the event loop's executor; cancelling the task stops the
        unit."""
        from .asynchronous import acquire_async

        return await acquire_async(self, channels, **options)

    def _interrupt(self) -> None:
        """A stop from outside that raises nothing, for cancellations: it
        wakes whatever waits for this unit's scans."""
        if self._open:
            self._stop_requested = True
            self._dll.Korvex_Sampling_Stop(self.id)

    def _end_quietly(self) -> None:
        """Stops and clears after an acquisition helper ended, without
        covering up the exception that may have ended it."""
        if not self._open:
            return
        self._acquiring[0] = False
        self._dll.Korvex_Sampling_Stop(self.id)
        self._dll.Korvex_Memory_Clear(self.id)


def _block_limit(block_scans: Optional[int], name: str = "block_scans") -> Optional[int]:
    if block_scans is not None and fit(block_scans, 32, True, name) < 1:
        raise BadParameterError(StatusCode.BAD_PARAMETER,
                                detail=f"{name} = {block_scans} is not positive")
    return None if block_scans is None else int(block_scans)


def _check_overflow_choice(overflow: str) -> None:
    if overflow not in _OVERFLOW_CHOICES:
        raise ValueError(f"overflow must be one of {_OVERFLOW_CHOICES}, not {overflow!r}")


def _report_overflow(happened: bool, overflow: str,
                     recording: Optional[_recording.Recording]) -> None:
    if not happened or overflow == "ignore":
        return
    message = "the unit's sample memory overflowed: scans were lost"
    if overflow == "raise":
        raise SampleOverflowError(message, recording)
    warnings.warn(message, SampleOverflowWarning, stacklevel=3)


def _poll_seconds(record: SamplingSettings) -> float:
    """How long to wait between status polls where the library cannot wait
    itself: an eighth of the time the rings take to fill, within 0.5 ms to
    20 ms."""
    if record.clock_source != ClockSource.INTERNAL:
        return 0.005
    fill = record.sample_count * record.interval_us * 1e-6
    return float(min(0.02, max(0.0005, fill / 8)))
