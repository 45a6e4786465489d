# SPDX-License-Identifier: MIT
"""Waiting for scans through the library's Korvex_Scans_Wait where it has
one, by polling where not: the same scans either way, and a failing wait
raised as its status."""

import ctypes
import time

import numpy as np
import pytest

import korvex
from korvex import ClockSource, TriggerMode, sim

from conftest import clock_pacing, counter_codes, wait_until


class WaitingDll:
    """The loaded library with a Korvex_Scans_Wait of its own, made of the
    status export (what the library's wait answers, if not how): OK with the
    scans ready, ENDED once the run ended, TIMED_OUT when the time is up."""

    def __init__(self, dll, answer=korvex.StatusCode.OK):
        self._dll = dll
        self.answer = answer
        self.calls = 0

    def __getattr__(self, name):
        return getattr(self._dll, name)

    def Korvex_Scans_Wait(self, unit_id, min_scans, timeout_ms, count):  # noqa: N802
        self.calls += 1
        if self.answer != korvex.StatusCode.OK:
            return self.answer
        state, overflow, ready = ctypes.c_uint8(), ctypes.c_uint8(), ctypes.c_int32()
        deadline = time.monotonic() + timeout_ms / 1000
        while True:
            self._dll.Korvex_Status_Read(unit_id, ctypes.byref(state), ctypes.byref(overflow),
                                         ctypes.byref(ready))
            count._obj.value = ready.value
            if ready.value >= min_scans:
                return korvex.StatusCode.OK
            if state.value == 0:
                return korvex.StatusCode.ENDED
            if time.monotonic() > deadline:
                return korvex.StatusCode.TIMED_OUT
            time.sleep(0.0005)


def with_library_wait(unit, monkeypatch, answer=korvex.StatusCode.OK):
    dll = WaitingDll(unit.library.dll, answer)
    monkeypatch.setattr(unit.library, "_optional", frozenset({"Korvex_Scans_Wait"}))
    monkeypatch.setattr(unit.library, "dll", dll)
    return dll


SETTINGS = dict(trigger_mode=TriggerMode.EXTERNAL, clock_source=ClockSource.EXTERNAL,
                interval_us=20, pretrigger_count=10, sample_count=2000)


@pytest.mark.parametrize("library_waits", [True, False], ids=["library-wait", "polls"])
def test_stream_and_callbacks_give_every_scan_either_way(unit, monkeypatch, library_waits):
    dll = with_library_wait(unit, monkeypatch) if library_waits else None
    sim.unit_trigger_pulse(0, 100, 1)
    blocks = []
    # More scans than the rings hold, never more than half of them waiting.
    with clock_pacing(0, 90, 1000, lambda: sum(block.shape[1] for block in blocks)):
        blocks.extend(unit.stream([0, 1], scans=5000, **SETTINGS))
    streamed = np.concatenate(blocks, axis=1)
    np.testing.assert_array_equal(streamed, counter_codes(90, 5000, 2))

    unit.start([0, 1], **SETTINGS)
    blocks = []
    callbacks = unit.on_scans(250, blocks.append)
    with clock_pacing(0, 90, 1000, lambda: callbacks.delivered):
        wait_until(lambda: callbacks.delivered >= 5000 or not callbacks.running, timeout=20)
    unit.stop()
    assert callbacks.wait(10)
    codes = np.concatenate(blocks, axis=1)
    np.testing.assert_array_equal(codes, counter_codes(90, codes.shape[1], 2))
    if dll is not None:
        assert dll.calls > 0


def test_a_failing_wait_is_raised_as_its_status(unit, monkeypatch):
    with_library_wait(unit, monkeypatch, korvex.StatusCode.NOT_PREPARED)
    with pytest.raises(korvex.NotPreparedError, match="Korvex_Scans_Wait"):
        list(unit.stream([0], trigger_mode=TriggerMode.EXTERNAL, interval_us=100))
    assert not sim.unit_sampling(0)
