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
    with pytest.raises(korvex.AcquisitionTimeoutError, match="the trigger did not come") as caught:
        unit.acquire([0], trigger_mode=TriggerMode.EXTERNAL, interval_us=100, sample_count=500,
                     trigger_timeout=0.2)
    # What the rings held comes along: the newest scans, nothing marked.
    recording = caught.value.recording
    assert recording.shape == (1, 500) and recording.trigger_index is None
    assert not recording.metadata["interrupted"] and recording.times is None
    first = int(recording[0, 0])
    np.testing.assert_array_equal(recording, counter_codes(first, 500, 1))
    assert not sim.unit_sampling(0)
    assert unit.status() == (SamplingState.STOPPED, False, 0)


def test_acquire_without_external_clock_says_so(unit):
    with pytest.raises(korvex.AcquisitionTimeoutError, match="external clock gave no scan"):
        unit.acquire([0], clock_source=korvex.ClockSource.EXTERNAL, interval_us=100,
                     trigger_timeout=0.2)
    assert not sim.unit_sampling(0)


def test_acquire_may_take_longer_than_its_timeout_once_triggered(unit):
    # The run takes 1.3 s after the trigger, more than three times its
    # timeout: the timeout only bounds a pause in the scans.
    sim.unit_trigger_pulse(0, 50, 1)
    recording = unit.acquire([0, 1], trigger_mode=TriggerMode.EXTERNAL, interval_us=1000,
                             pretrigger_count=20, sample_count=1320, timeout=0.4)
    assert isinstance(recording, korvex.Recording)
    np.testing.assert_array_equal(recording.codes, counter_codes(30, 1320, 2))
    assert recording.trigger_index == 20
    metadata = recording.metadata
    assert (metadata["scans"], metadata["interrupted"]) == (1320, False)
    assert metadata["overflow"] is False
    assert recording.times[20] == 0.0 and recording.times[0] == pytest.approx(-0.020)
    assert recording.times[-1] == pytest.approx(1.299)


def test_a_pause_in_the_scans_times_out_with_every_scan_fetched(unit):
    def ticks():
        wait_until(lambda: sim.unit_sampling(0))
        sim.unit_clock_tick(0, 300)

    sim.unit_trigger_pulse(0, 40, 1)
    ticker = threading.Thread(target=ticks)
    ticker.start()
    try:
        with pytest.raises(korvex.AcquisitionTimeoutError,
                           match="no scan came for 0.2 s") as caught:
            unit.acquire([0, 1, 2], trigger_mode=TriggerMode.EXTERNAL,
                         clock_source=korvex.ClockSource.EXTERNAL, interval_us=100,
                         pretrigger_count=10, sample_count=1000, timeout=0.2)
    finally:
        ticker.join()
    recording = caught.value.recording
    np.testing.assert_array_equal(recording.codes, counter_codes(30, 270, 3))
    assert recording.trigger_index == 10 and recording.times is None
    assert not recording.metadata["interrupted"] and recording.metadata["scans"] == 270
    assert recording.metadata["clock"] == "external" and recording.metadata["interval_us"] is None
    assert not sim.unit_sampling(0)


def test_acquire_stopped_from_another_thread_gives_what_it_fetched(unit):
    stopper = threading.Timer(0.15, unit.stop)
    stopper.start()
    recording = unit.acquire([0], interval_us=1000, pretrigger_count=0, sample_count=5000,
                             timeout=None)
    stopper.join()
    assert 0 < recording.scans < 5000 and recording.metadata["interrupted"]
    assert recording.trigger_index == 0
    np.testing.assert_array_equal(recording, counter_codes(int(recording[0, 0]),
                                                           recording.scans, 1))


def test_acquire_gives_volts_and_metadata(unit):
    sim.unit_counter_set(0, False)
    sim.unit_signal_set(0, 3, sim.Signal.DC, offset_v=1.0)
    sim.unit_signal_set(0, 6, sim.Signal.DC, offset_v=-2.0)
    recording = unit.acquire([3, 6], ranges=[7, 1], trigger_mode=TriggerMode.ABOVE,
                             trigger_level=300, trigger_channel=0, interval_us=200,
                             pretrigger_count=5, sample_count=50)
    assert recording.volts.dtype == np.float64 and recording.volts.shape == (2, 50)
    np.testing.assert_allclose(recording.volts[0], 1.0, atol=10 / 4096)
    np.testing.assert_allclose(recording.volts[1], -2.0, atol=10 / 4096)
    metadata = recording.metadata
    assert list(metadata)[: len(korvex.METADATA_KEYS)] == [k for k, _ in korvex.METADATA_KEYS]
    assert metadata["format_version"] == 1 and metadata["writer"].startswith("korvex-python ")
    assert metadata["start_time_utc"].endswith("Z") and len(metadata["start_time_utc"]) == 27
    assert (metadata["unit_id"], metadata["channels"], metadata["ranges"]) == (0, [3, 6], [7, 1])
    assert metadata["library_version"] == korvex.__version__
    info = unit.info
    assert (metadata["interface_name"], metadata["calibration_source"]) == ("sim:0", "block")
    assert metadata["calibration_offsets"] == info["offsets"]
    assert metadata["calibration_gains"] == info["gains"]
    assert metadata["range_names"] == ["0 to 10 V", "±5 V"]
    assert metadata["range_table"] == "simulated"
    assert (metadata["interval_us"], metadata["rate_hz"]) == (200, 5000.0)
    assert (metadata["trigger_mode"], metadata["trigger_level_code"],
            metadata["trigger_position"]) == ("above", 300, 0)
    assert metadata["trigger_level_volts"] == pytest.approx(300 * 9.99755859375 / 4095)
    assert (metadata["pretrigger_count"], metadata["trigger_index"]) == (5, 5)

    codes_only = unit.acquire([3], interval_us=200, sample_count=10, volts=False)
    assert codes_only.volts is None and codes_only.metadata["values"] == "codes"
    assert codes_only.metadata["trigger_level_code"] is None
    assert codes_only.metadata["trigger_mode"] == "software"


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
