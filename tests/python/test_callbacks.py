# SPDX-License-Identifier: MIT
"""Unit.on_scans(): every scan once and in order, on the binding's own
thread; a callback slower than the scans fills the rings, and then the end
of the acquisition is reported."""

import threading

import numpy as np
import pytest

import korvex
from korvex import ClockSource, SamplingState, TriggerMode, sim

from conftest import clock_pacing, counter_codes, wait_until


def test_a_callback_every_500_scans_sees_every_scan_once_in_order(unit):
    sim.unit_trigger_pulse(0, 300, 1)
    unit.start([0, 1, 2], trigger_mode=TriggerMode.EXTERNAL,
               clock_source=ClockSource.EXTERNAL, interval_us=30, pretrigger_count=20,
               sample_count=4000)
    blocks, threads = [], set()

    def take(block):
        blocks.append(block)
        threads.add(threading.current_thread())

    callbacks = unit.on_scans(500, take)
    # Three times the rings' length, never more than half of them waiting.
    with clock_pacing(0, 280, 2000, lambda: callbacks.delivered):
        wait_until(lambda: callbacks.delivered >= 12000, timeout=20)
    unit.stop()  # from outside: the scans still in the rings come too
    assert callbacks.wait(10)
    codes = np.concatenate(blocks, axis=1)
    assert [block.shape[1] for block in blocks[:-1]] == [500] * (len(blocks) - 1)
    assert 0 < blocks[-1].shape[1] <= 500
    np.testing.assert_array_equal(codes, counter_codes(280, codes.shape[1], 3))
    assert callbacks.delivered == codes.shape[1]
    assert threads == {callbacks.thread} and callbacks.thread is not threading.main_thread()
    assert not callbacks.running and not sim.unit_sampling(0)


def test_a_slow_callback_fills_the_rings_then_the_end_is_reported(unit):
    sim.unit_trigger_pulse(0, 0, 1)
    unit.start([0], trigger_mode=TriggerMode.EXTERNAL, clock_source=ClockSource.EXTERNAL,
               interval_us=10, sample_count=3000)
    blocks, backlog = [], []

    def slow(block):
        backlog.append(unit.status().count)  # scans left in the rings
        blocks.append(block)
        if len(blocks) == 1:
            # 5000 scans come during the first call, which lasts until the
            # rings are full and the acquisition has ended.
            sim.unit_clock_tick(0, 5000)
            wait_until(lambda: unit.status().state == SamplingState.STOPPED, timeout=10)

    callbacks = unit.on_scans(500, slow)
    wait_until(lambda: sim.unit_sampling(0))
    sim.unit_clock_tick(0, 500)
    with pytest.raises(korvex.AcquisitionEndedError, match="rings of 3000 scans filled up"):
        callbacks.wait(30)
    # The backlog grew until the rings were full, and every scan they held
    # was delivered, in order, before the end was reported.
    assert max(backlog) == 3000 - 500
    codes = np.concatenate(blocks, axis=1)
    assert codes.shape[1] == callbacks.delivered > 3000
    np.testing.assert_array_equal(codes, counter_codes(0, codes.shape[1], 1))
    assert not sim.unit_sampling(0)


def test_a_failing_callback_ends_the_deliveries_with_its_exception(unit):
    unit.start([0], interval_us=100, sample_count=2000)
    calls = []

    def failing(block):
        calls.append(block.shape[1])
        raise ValueError("callback failed")

    callbacks = unit.on_scans(100, failing)
    with pytest.raises(ValueError, match="callback failed"):
        callbacks.wait(10)
    assert calls == [100] and not sim.unit_sampling(0)


def test_close_ends_a_running_delivery(unit):
    unit.start([0], interval_us=100, sample_count=2000)
    callbacks = unit.on_scans(50, lambda block: None)
    wait_until(lambda: callbacks.delivered > 0)
    unit.close()
    assert not callbacks.running and callbacks.error is None
    assert not sim.unit_sampling(0) and sim.unit_handles_open(0) == 0


def test_callbacks_refused_without_a_run_and_beside_other_fetches(unit):
    with pytest.raises(korvex.NotPreparedError, match="start\\(\\) one first"):
        unit.on_scans(100, print)
    unit.start([0], interval_us=100, sample_count=2000)
    with pytest.raises(korvex.BadParameterError, match="scans = 0 is not positive"):
        unit.on_scans(0, print)
    with pytest.raises(korvex.BadParameterError, match="more than the rings hold"):
        unit.on_scans(2001, print)
    with unit.on_scans(100, lambda block: None) as callbacks:
        with pytest.raises(RuntimeError, match="already delivers"):
            unit.on_scans(100, print)
        with pytest.raises(RuntimeError, match="a read would take scans from it"):
            unit.read(10)
        with pytest.raises(RuntimeError, match="stop that first"):
            unit.start([0], interval_us=100)
    assert not callbacks.running and not sim.unit_sampling(0)
