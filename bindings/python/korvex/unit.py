# SPDX-License-Identifier: MIT
"""An open unit: digital ports, single conversions and acquisition.

Every method is one or a few calls of the library's exports. ctypes releases
the interpreter lock during each call, and the library lets any thread call
any export, so one thread may stop() while another waits in acquire() or
iterates stream(); a stop from outside ends a stream normally.
"""

import collections
import ctypes
import time
import warnings
import weakref

import numpy as np

from . import identity as _identity
from . import library as _library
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


def open(unit_id, simulated=False, library=None):  # noqa: A001 - korvex.open
    """Opens the unit whose ID is `unit_id` (0 to 15) and returns its Unit.

    simulated=True uses libkorvex_sim, whose units korvex.sim controls.
    `library` names the library file to load (see korvex.library for where
    it is looked for otherwise). Use it as a context manager:
    ``with korvex.open(0) as unit: ...`` stops and closes the unit at the
    end of the block, also after an exception.
    """
    return Unit(unit_id, simulated=simulated, library=library)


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

    def __init__(self, unit_id, simulated=False, library=None):
        try:
            self.id = fit(unit_id, 16, False, "unit_id")
        except BadParameterError as error:
            raise BadIdError(StatusCode.BAD_ID, detail=error.detail) from None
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

    def acquire(self, channels, *, timeout=5.0, software_trigger=True, overflow="raise",
                **settings):
        """Starts an acquisition, waits for it to complete (the trigger fired
        and the rings filled), fetches it and stops the unit.

        Returns an int16 array of shape (positions, sample_count); the
        triggering scan is at index pretrigger_count. In TriggerMode.SOFTWARE
        the trigger is requested right after the start unless
        software_trigger is False. AcquisitionTimeoutError if it has not
        completed after `timeout` seconds. `overflow` says what an overflow
        of the unit's sample memory does: "raise" (SampleOverflowError,
        carrying the codes), "warn" (SampleOverflowWarning) or "ignore".
        """
        _check_overflow_choice(overflow)
        record = self.start(channels, **settings)
        try:
            if software_trigger and record.trigger_mode == TriggerMode.SOFTWARE:
                self.trigger()
            pause = _poll_seconds(record)
            deadline = time.monotonic() + timeout
            while True:
                status = self.status()
                if status.state == SamplingState.STOPPED:
                    break
                if time.monotonic() > deadline:
                    what = ("the trigger" if status.state == SamplingState.WAITING
                            else "the end of the acquisition")
                    raise AcquisitionTimeoutError(f"{what} did not come within {timeout} s")
                time.sleep(pause)
            codes = self.read(record.sample_count)
        except BaseException:
            self._end_quietly()
            raise
        self.stop()
        self.clear()
        _report_overflow(status.overflow, overflow, codes)
        return codes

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


def _report_overflow(happened, overflow, codes):
    if not happened or overflow == "ignore":
        return
    message = "the unit's sample memory overflowed: scans were lost"
    if overflow == "raise":
        raise SampleOverflowError(message, codes)
    warnings.warn(message, SampleOverflowWarning, stacklevel=3)


def _poll_seconds(record):
    """How long to wait between status polls: an eighth of the time the rings
    take to fill, within 0.5 ms to 20 ms."""
    if record.clock_source != ClockSource.INTERNAL:
        return 0.005
    fill = record.sample_count * record.interval_us * 1e-6
    return min(0.02, max(0.0005, fill / 8))
