# SPDX-License-Identifier: MIT
"""An open unit: digital ports, single conversions and acquisition.

Every method is one or a few calls of the library's exports. ctypes releases
the interpreter lock during each call, and the library lets any thread call
any export, so one thread may stop() while another waits in acquire() or
iterates stream(); a stop from outside ends a stream normally.
"""

import collections
import ctypes
import datetime
import time
import warnings
import weakref

import numpy as np

from . import identity as _identity
from . import library as _library
from . import ranges as _ranges
from . import recording as _recording
from .errors import (AcquisitionEndedError, AcquisitionTimeoutError, BadIdError,
                     BadParameterError, NotOpenError, NotPreparedError, SampleOverflowError,
                     SampleOverflowWarning, StatusCode, error_for, not_found_hint)
from .settings import ClockSource, SamplingSettings, SamplingState, TriggerMode, fit

AcquisitionStatus = collections.namedtuple("AcquisitionStatus", ["state", "overflow", "count"])
AcquisitionStatus.__doc__ = """What Unit.status() reports.

state: a SamplingState. overflow: True once the unit's sample memory has
overflowed during this acquisition. count: scans ready to fetch (0 while the
trigger has not fired)."""

_OVERFLOW_CHOICES = ("raise", "warn", "ignore")
_UNRESOLVED = object()  # a Unit's range table before the default rule is applied


def open(unit_id, simulated=False, library=None, ranges=None):  # noqa: A001 - korvex.open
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
    if isinstance(unit_id, (list, tuple)):
        # Several units as one acquisition: a korvex.Group (group.py).
        from .group import Group

        return Group(unit_id, simulated=simulated, library=library, ranges=ranges)
    return Unit(unit_id, simulated=simulated, library=library, ranges=ranges)


_live_units = weakref.WeakSet()


def close_all():
    """Closes every Unit opened through this package and not yet closed,
    for instance one whose variable was lost in an interactive session
    (opening its ID again would answer AlreadyOpenError)."""
    for unit in list(_live_units):
        try:
            unit.close()
        except Exception:  # noqa: BLE001 - close the others all the same
            pass


def _check(lib, status, function, detail=None):
    if status != StatusCode.OK:
        raise error_for(status, text=lib.status_text(status), function=function,
                        detail=detail(status) if detail is not None else None)


def _open_detail(simulated):
    return lambda status: not_found_hint(simulated) if status == StatusCode.NOT_FOUND else None


def _close_quietly(dll, unit_id, acquiring):
    # Last resort for a Unit dropped without close(): leave no sampling unit
    # and no worker behind.
    if acquiring[0]:
        dll.Korvex_Sampling_Stop(unit_id)
    dll.Korvex_Device_Close(unit_id)


class Unit:
    """One open unit. Obtain it with korvex.open()."""

    def __init__(self, unit_id, simulated=False, library=None, ranges=None):
        try:
            self.id = fit(unit_id, 16, False, "unit_id")
        except BadParameterError as error:
            raise BadIdError(StatusCode.BAD_ID, detail=error.detail) from None
        # A table given is read now, so a bad one fails before the open; the
        # default rule waits until a table is needed.
        self._table = _UNRESOLVED if ranges is None else _ranges.table_for(self.id, simulated,
                                                                            ranges)
        self.library = _library.load(simulated, library)
        self._dll = self.library.dll
        self._settings = None
        self._acquiring = [False]  # shared with the finalizer
        self._stop_requested = False
        self._open = False
        _check(self.library, self._dll.Korvex_Device_Open(self.id), "Korvex_Device_Open",
               _open_detail(self.library.simulated))
        self._open = True
        self._finalizer = weakref.finalize(self, _close_quietly, self._dll, self.id,
                                           self._acquiring)
        _live_units.add(self)

    # ---- lifetime -------------------------------------------------------

    @property
    def is_open(self):
        return self._open

    @property
    def simulated(self):
        return self.library.simulated

    @property
    def settings(self):
        """The settings of the latest start, or None."""
        return self._settings

    @property
    def ranges(self):
        """The unit's korvex.RangeTable, or None when none is known (see
        korvex.ranges for which table applies)."""
        if self._table is _UNRESOLVED:
            self._table = _ranges.table_for(self.id, self.simulated)
        return self._table

    def close(self):
        """Stops the unit's sampling if this Unit started it, ends the
        acquisition, frees its buffers and releases the unit. A second call
        does nothing. A failing stop is raised after the unit is released."""
        if not self._open:
            return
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

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, traceback):
        if exc_type is None:
            self.close()
        else:
            # The exception in flight says what went wrong; a failure while
            # cleaning up after it would only hide it.
            try:
                self.close()
            except Exception:  # noqa: BLE001
                pass
        return False

    def __repr__(self):
        kind = "simulated " if self.simulated else ""
        state = "open" if self._open else "closed"
        return f"<korvex {kind}Unit {self.id} ({state})>"

    def _require_open(self, function):
        if not self._open:
            raise NotOpenError(StatusCode.NOT_OPEN, function=function,
                               detail=f"unit {self.id} was closed")

    def _call(self, function, *args, detail=None):
        self._require_open(function)
        _check(self.library, getattr(self._dll, function)(self.id, *args), function, detail)

    # ---- identity ---------------------------------------------------------

    @property
    def info(self):
        """What the library read from the unit at its open, as a dict:
        unit_id, interface_name, calibration_source ("block": the unit's own
        calibration; "defaults": its block had no "CAL" signature), offsets
        and gains (14 each, per input range: code = (raw - offset) * gain)."""
        self._require_open("Korvex_Calibration_Get")
        return _identity.unit_info(self.library, self.id)

    @property
    def calibration_block(self):
        """The unit's 128-byte calibration block as its open read it (bytes)."""
        self._require_open("Korvex_Calibration_Block_Get")
        return _identity.calibration_block(self.library, self.id)

    # ---- immediate I/O --------------------------------------------------

    def pio_write(self, value):
        """Sets the 2-bit digital output port to `value` (0 to 3)."""
        self._call("Korvex_Pio_Write", fit(value, 8, False, "value"))

    def pio_read(self):
        """The 8-bit digital input port."""
        value = ctypes.c_uint8()
        self._call("Korvex_Pio_Read", ctypes.byref(value))
        return value.value

    def single_sample(self, channel, range=0):  # noqa: A002 - the library's word
        """One conversion of input channel 0..15 in input range 0..13, as a
        code 0..4095. Refused with BusyError while an acquisition runs."""
        code = ctypes.c_int16()
        self._call("Korvex_Single_Sample", fit(channel, 8, False, "channel"),
                   fit(range, 8, False, "range"), ctypes.byref(code))
        return code.value

    # ---- acquisition ----------------------------------------------------

    def start(self, channels, **settings):
        """Starts a continuous triggered acquisition and returns its
        SamplingSettings.

        `channels` is the list of input channels (one per list position), or
        a ready SamplingSettings. The keywords are those of
        SamplingSettings.create(): ranges, trigger_mode (a TriggerMode),
        trigger_level, trigger_channel, clock_source (a ClockSource),
        interval_us, pretrigger_count, sample_count.
        """
        if isinstance(channels, SamplingSettings):
            if settings:
                raise TypeError("keyword settings given together with a SamplingSettings")
            record = channels
        else:
            record = SamplingSettings.create(channels, **settings)
        # A refusal names the field at fault, as the library's own check does.
        self._call("Korvex_Sample_Start", ctypes.byref(record),
                   detail=lambda status: record.check(self.library) or None)
        copy = SamplingSettings()
        ctypes.memmove(ctypes.byref(copy), ctypes.byref(record), ctypes.sizeof(record))
        self._settings = copy
        self._acquiring[0] = True
        self._stop_requested = False
        return copy

    def trigger(self):
        """Requests the software trigger (TriggerMode.SOFTWARE)."""
        self._call("Korvex_Sampling_Trigger")

    def stop(self):
        """Stops the unit's sampling. Scans already fetched into the rings
        stay readable."""
        self._stop_requested = True
        self._call("Korvex_Sampling_Stop")
        self._acquiring[0] = False

    def clear(self):
        """Ends the acquisition worker and frees the acquisition buffers."""
        self._call("Korvex_Memory_Clear")

    def status(self):
        """An AcquisitionStatus(state, overflow, count)."""
        state, overflow, count = ctypes.c_uint8(), ctypes.c_uint8(), ctypes.c_int32()
        self._call("Korvex_Status_Read", ctypes.byref(state), ctypes.byref(overflow),
                   ctypes.byref(count))
        return AcquisitionStatus(SamplingState(state.value), bool(overflow.value), count.value)

    def read(self, max_scans=None):
        """Fetches up to `max_scans` scans (default: the ring length), oldest
        first, as an int16 array of shape (positions, scans delivered).

        The library writes straight into the array: row k is list position
        k's block. The result is a view of the first scans of that array.
        """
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

    def acquire(self, channels, *, timeout=5.0, trigger_timeout=5.0, software_trigger=True,
                overflow="raise", volts=None, **settings):
        """Starts an acquisition, waits for it to complete (the trigger fired
        and the rings filled), fetches it, stops the unit and returns a
        korvex.Recording.

        Its codes are (positions, sample_count) with the triggering scan at
        index pretrigger_count (its trigger_index); the Recording stands in
        for that codes array (np.asarray, indexing, shape). `volts`: None
        gives volts when the unit has a range table, True insists on them
        (RangeTableError before anything starts when there is none), False
        gives codes only. In TriggerMode.SOFTWARE the trigger is requested
        right after the start unless software_trigger is False.

        Waiting: up to `trigger_timeout` seconds for the trigger, then,
        from the trigger on, up to `timeout` seconds without a new scan, so
        a run may take as long as its scans need; each wait at least three
        intervals of the internal clock; None for either: no limit. A
        timeout raises AcquisitionTimeoutError; its ``recording`` holds
        every scan fetched (after a trigger that never came: the newest
        scans, with no trigger index). `overflow` says what an overflow of the unit's sample memory
        does: "raise" (SampleOverflowError, carrying the recording), "warn"
        (SampleOverflowWarning) or "ignore". A stop() from another thread
        ends the run early; the recording then says interrupted.
        """
        _check_overflow_choice(overflow)
        table = self._volts_table(volts)
        identity = _recording.unit_identity(self)
        started = datetime.datetime.now(datetime.timezone.utc)
        record = self.start(channels, **settings)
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

    def _volts_table(self, volts):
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

    def _completion_wait(self, record, timeout, trigger_timeout):
        """Polls until the acquisition stops. (last status, whether the
        trigger fired, None or what did not come in time)."""
        pause = _poll_seconds(record)
        # Either wait lasts at least three intervals of the unit's own clock,
        # as the korvex tool's do.
        least = 3 * record.interval_us * 1e-6 if record.clock_source == ClockSource.INTERNAL else 0
        patience = None if timeout is None else max(timeout, least)
        trigger_patience = None if trigger_timeout is None else max(trigger_timeout, least)
        started = time.monotonic()
        seen, progress_at, triggered = -1, None, False
        while True:
            status = self.status()
            now = time.monotonic()
            if status.state == SamplingState.STOPPED:
                # Ended by itself once the rings were full (which takes the
                # trigger), or stopped from outside.
                return status, triggered or not self._stop_requested, None
            if status.state == SamplingState.WAITING:
                if trigger_patience is not None and now - started > trigger_patience:
                    return status, False, f"the trigger did not come within {trigger_timeout} s"
            else:
                triggered = True
                if status.count != seen:
                    seen, progress_at = status.count, now
                elif patience is not None and now - progress_at > patience:
                    return status, True, (f"no scan came for {timeout} s after scan {seen} "
                                          f"of {record.sample_count}")
            time.sleep(pause)

    def stream(self, channels, *, scans=None, block_scans=None, timeout=5.0,
               software_trigger=True, overflow="raise", **settings):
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
        seconds; `software_trigger` and `overflow` as for acquire().
        """
        _check_overflow_choice(overflow)
        if block_scans is not None and fit(block_scans, 32, True, "block_scans") < 1:
            raise BadParameterError(StatusCode.BAD_PARAMETER,
                                    detail=f"block_scans = {block_scans} is not positive")
        record = self.start(channels, **settings)
        limit = record.sample_count if block_scans is None else int(block_scans)
        try:
            if software_trigger and record.trigger_mode == TriggerMode.SOFTWARE:
                self.trigger()
            pause = _poll_seconds(record)
            delivered = 0
            deadline = time.monotonic() + timeout
            while scans is None or delivered < scans:
                status = self.status()
                if status.overflow and overflow != "ignore":
                    _report_overflow(True, overflow, None)
                    overflow = "ignore"  # warned once
                if status.count == 0:
                    if status.state == SamplingState.STOPPED:
                        if self._stop_requested:
                            return
                        raise AcquisitionEndedError(
                            f"the acquisition ended after {delivered} scans: the rings of "
                            f"{record.sample_count} scans filled up before they were fetched")
                    if time.monotonic() > deadline:
                        what = ("the trigger" if status.state == SamplingState.WAITING
                                else "a scan")
                        raise AcquisitionTimeoutError(f"{what} did not come within {timeout} s")
                    time.sleep(pause)
                    continue
                wanted = min(status.count, limit)
                if scans is not None:
                    wanted = min(wanted, scans - delivered)
                block = self.read(wanted)
                delivered += block.shape[1]
                deadline = time.monotonic() + timeout
                yield block
        finally:
            self._end_quietly()

    def _end_quietly(self):
        """Stops and clears after an acquisition helper ended, without
        covering up the exception that may have ended it."""
        if not self._open:
            return
        self._acquiring[0] = False
        self._dll.Korvex_Sampling_Stop(self.id)
        self._dll.Korvex_Memory_Clear(self.id)


def _check_overflow_choice(overflow):
    if overflow not in _OVERFLOW_CHOICES:
        raise ValueError(f"overflow must be one of {_OVERFLOW_CHOICES}, not {overflow!r}")


def _report_overflow(happened, overflow, recording):
    if not happened or overflow == "ignore":
        return
    message = "the unit's sample memory overflowed: scans were lost"
    if overflow == "raise":
        raise SampleOverflowError(message, recording)
    warnings.warn(message, SampleOverflowWarning, stacklevel=3)


def _poll_seconds(record):
    """How long to wait between status polls: an eighth of the time the rings
    take to fill, within 0.5 ms to 20 ms."""
    if record.clock_source != ClockSource.INTERNAL:
        return 0.005
    fill = record.sample_count * record.interval_us * 1e-6
    return min(0.02, max(0.0005, fill / 8))
