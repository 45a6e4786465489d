# SPDX-License-Identifier: MIT
"""Acquisition through the binding, checked against the checkable signal:
word w = scan * positions + position reads as code w mod 4096."""

import gc
import threading
import time

import numpy as np
import pytest

import korvex
from korvex import SamplingState, TriggerMode, sim

from conftest import counter_codes, wait_until


@pytest.mark.parametrize("channels, pretrigger, samples, trigger_scan", [
    ([0, 1, 2], 100, 400, 1500),  # the words wrap past 4096 inside the array
    ([7], 0, 50, 700),
    (list(range(16)), 30, 60, 200),
])
def test_triggered_acquisition_keeps_history_and_trigger_scan(unit, channels, pretrigger,
                                                              samples, trigger_scan):
    sim.unit_trigger_pulse(0, trigger_scan, 1)
    codes = unit.acquire(channels, trigger_mode=TriggerMode.EXTERNAL,
                         interval_us=10 * len(channels), pretrigger_count=pretrigger,
                         sample_count=samples)
    assert codes.shape == (len(channels), samples)
    assert codes.dtype == np.int16
    expected = counter_codes(trigger_scan - pretrigger, samples, len(channels))
    np.testing.assert_array_equal(codes[:, :pretrigger], expected[:, :pretrigger])
    np.testing.assert_array_equal(codes[:, pretrigger], expected[:, pretrigger])
    np.testing.assert_array_equal(codes, expected)
    assert not sim.unit_sampling(0)
    assert unit.status() == (SamplingState.STOPPED, False, 0)


def test_status_and_read_follow_the_acquisition(unit):
    unit.start([0, 1], trigger_mode=TriggerMode.SOFTWARE, interval_us=20, sample_count=300)
    assert unit.status() == (SamplingState.WAITING, False, 0)
    unit.trigger()
    wait_until(lambda: unit.status().state == SamplingState.STOPPED)
    status = unit.status()
    assert (status.state, status.overflow, status.count) == (SamplingState.STOPPED, False, 300)

    first = unit.read(120)
    rest = unit.read(500)
    assert first.shape == (2, 120) and rest.shape == (2, 180)
    # The library wrote straight into the array that read() allocated:
    # blocks of the requested length, the delivered scans at their start.
    assert rest.base is not None and rest.base.shape == (2, 500)
    assert np.shares_memory(rest, rest.base)
    both = np.concatenate([first, rest], axis=1)
    # Software trigger: the first scan kept is wherever it fired, but from
    # there on every scan follows its predecessor.
    np.testing.assert_array_equal(both, counter_codes(int(both[0, 0]) // 2, 300, 2))
    assert unit.read(10).shape == (2, 0)
    assert unit.status().count == 0


def test_stream_is_gapless(unit):
    sim.unit_trigger_pulse(0, 300, 1)
    blocks = list(unit.stream([0, 1, 2], scans=20000, block_scans=700,
                              trigger_mode=TriggerMode.EXTERNAL, interval_us=50,
                              pretrigger_count=50, sample_count=5000))
    codes = np.concatenate(blocks, axis=1)
    assert len(blocks) > 1
    assert all(block.shape[0] == 3 and 0 < block.shape[1] <= 700 for block in blocks)
    np.testing.assert_array_equal(codes, counter_codes(250, 20000, 3))
    assert not sim.unit_sampling(0)


def test_stream_refuses_a_bad_block_length_before_starting(unit):
    with pytest.raises(korvex.BadParameterError, match="block_scans = 0"):
        next(unit.stream([0], block_scans=0, interval_us=100))
    assert sim.unit_requests(0, 0x80) == 0


def test_stream_stops_the_unit_when_left_early(unit):
    for _ in unit.stream([0], interval_us=100, sample_count=100):
        break
    assert not sim.unit_sampling(0)
    assert unit.status() == (SamplingState.STOPPED, False, 0)


def test_stream_ends_normally_on_stop_from_another_thread(unit):
    stopper = threading.Timer(0.1, unit.stop)
    stopper.start()
    delivered = sum(block.shape[1] for block in unit.stream([0], interval_us=100,
                                                            sample_count=1000))
    stopper.join()
    assert delivered > 0
    assert not sim.unit_sampling(0)


def test_stream_reports_rings_that_filled_up(unit):
    stream = unit.stream([0], trigger_mode=TriggerMode.EXTERNAL, interval_us=10,
                         sample_count=100)
    sim.unit_trigger_pulse(0, 0, 1)
    delivered = next(stream).shape[1]
    time.sleep(0.1)  # 10000 scans come meanwhile: the rings fill and it ends
    with pytest.raises(korvex.AcquisitionEndedError, match="filled up"):
        for block in stream:
            delivered += block.shape[1]
    assert delivered <= 200
    assert not sim.unit_sampling(0)


def test_acquire_times_out_without_trigger(unit):
    with pytest.raises(korvex.AcquisitionTimeoutError, match="the trigger did not come"):
        unit.acquire([0], trigger_mode=TriggerMode.EXTERNAL, interval_us=100, timeout=0.2)
    assert not sim.unit_sampling(0)
    assert unit.status() == (SamplingState.STOPPED, False, 0)


@pytest.mark.parametrize("choice", ["raise", "warn", "ignore"])
def test_acquire_reports_an_overflow_of_the_unit_memory(unit, choice):
    def burst():
        wait_until(lambda: sim.unit_sampling(0))
        sim.unit_clock_tick(0, sim.SAMPLE_MEMORY_WORDS + 1000)

    ticker = threading.Thread(target=burst)
    ticker.start()
    run = lambda: unit.acquire([0], clock_source=korvex.ClockSource.EXTERNAL,  # noqa: E731
                               interval_us=100, sample_count=500, overflow=choice)
    try:
        if choice == "raise":
            with pytest.raises(korvex.SampleOverflowError) as caught:
                run()
            assert caught.value.codes.shape == (1, 500)
        elif choice == "warn":
            with pytest.warns(korvex.SampleOverflowWarning):
                assert run().shape == (1, 500)
        else:
            assert run().shape == (1, 500)
    finally:
        ticker.join()
    assert not sim.unit_sampling(0)


def test_exception_inside_with_stops_and_closes():
    with pytest.raises(RuntimeError, match="inside"):
        with korvex.open(0, simulated=True) as unit:
            unit.start([0], trigger_mode=TriggerMode.EXTERNAL, interval_us=100)
            assert sim.unit_sampling(0)
            raise RuntimeError("inside")
    assert not sim.unit_sampling(0)
    assert sim.unit_handles_open(0) == 0
    assert not unit.is_open
    with korvex.open(0, simulated=True):
        pass


def test_failing_cleanup_does_not_hide_the_exception():
    with pytest.raises(RuntimeError, match="inside"):
        with korvex.open(0, simulated=True) as unit:
            unit.start([0], trigger_mode=TriggerMode.EXTERNAL, interval_us=100)
            sim.unit_fault_set(0, sim.Fault.WRITE_FAIL, command=0x90)
            raise RuntimeError("inside")
    assert sim.unit_handles_open(0) == 0
    assert not unit.is_open


def test_unit_dropped_without_close_is_released():
    unit = korvex.open(0, simulated=True)
    unit.start([0], trigger_mode=TriggerMode.EXTERNAL, interval_us=100)
    del unit
    gc.collect()
    assert not sim.unit_sampling(0)
    assert sim.unit_handles_open(0) == 0
