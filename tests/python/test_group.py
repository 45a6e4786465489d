# SPDX-License-Identifier: MIT
"""korvex.open([...]): units on one shared clock and trigger line as one
acquisition, their rows aligned, a member's overflow or loss ending it."""

import time

import numpy as np
import pytest

import korvex
from korvex import sim
from korvex.group import GroupEndedError

from conftest import counter_codes

UNITS = [0, 1, 2, 3]
LINE = 1
EXTERNAL = {"clock_source": korvex.ClockSource.EXTERNAL,
            "trigger_mode": korvex.TriggerMode.EXTERNAL}


@pytest.fixture
def wired():
    """Four simulated units (handles = IDs) with the counting signal, on one
    shared line whose trigger is high at edge 30."""
    sim.units_remove_all()
    for unit_id in UNITS:
        assert sim.unit_add(unit_id) == unit_id
        sim.unit_counter_set(unit_id, True)
        sim.unit_line_set(unit_id, LINE)
    sim.line_trigger_train(LINE, 30)
    with korvex.open(UNITS, simulated=True) as group:
        yield group


def assert_aligned(codes, first_scan):
    """Every member's block holds the same scans, none missing."""
    blocks = codes.reshape(len(UNITS), 2, -1)
    for block in blocks:
        np.testing.assert_array_equal(block, counter_codes(first_scan, codes.shape[1], 2))


def rows_until_end(group, deadline_s=10.0):
    """Reads until a member ends the run; the rows and the error."""
    blocks, deadline = [], time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        try:
            blocks.append(group.read())
        except GroupEndedError as ended:
            return np.concatenate(blocks, axis=1), ended
        time.sleep(0.002)
    raise AssertionError("no member ended the run")


def test_rows_aligned_and_the_triggering_scan_on_one_row(wired, tmp_path):
    recording = wired.acquire([0, 1], pretrigger_count=10, sample_count=300,
                              started=lambda: sim.line_clock_rate_set(LINE, 4000), **EXTERNAL)
    assert recording.codes.shape == (8, 300)
    # Edge 30 fired every member: row 10 is scan 30 of each.
    assert recording.trigger_index == 10
    assert_aligned(recording.codes, 20)
    units = recording.metadata["units"]
    assert [u["unit_id"] for u in units] == UNITS
    assert units[2]["positions"] == ["u2.ch0", "u2.ch1"]
    assert recording.metadata["channels"] == [0, 1] * 4
    for suffix in (".h5", ".npy", ".csv"):
        korvex.save(tmp_path / f"g{suffix}", recording)
        loaded = korvex.load(tmp_path / f"g{suffix}")
        assert loaded.metadata["units"] == units, suffix


def test_nothing_before_the_clock_runs(wired):
    wired.start([0], **EXTERNAL)
    time.sleep(0.05)
    assert [sim.unit_scans_taken(u) for u in UNITS] == [0] * 4
    assert wired.read().shape == (4, 0)


@pytest.mark.parametrize("fault", ["overflow", "unplug"])
def test_a_member_ends_the_group_named_with_no_later_row(wired, fault):
    sim.unit_sample_memory_set(2, 160)  # 80 scans of two positions
    wired.start([0, 1], pretrigger_count=10, sample_count=5000, **EXTERNAL)
    sim.line_clock_tick(LINE, 60)
    rows = 0
    deadline = time.monotonic() + 10
    while rows < 40 and time.monotonic() < deadline:  # scans 20 to 59
        rows += wired.read().shape[1]
        time.sleep(0.002)
    assert rows == 40
    if fault == "overflow":
        sim.line_clock_tick(LINE, 200)  # unit 2 keeps 80 of them
    else:
        sim.unit_unplug(1)
        sim.line_clock_tick(LINE, 10)
    codes, ended = rows_until_end(wired)
    assert ended.unit_id == (2 if fault == "overflow" else 1)
    assert ended.rows == 40 + codes.shape[1]
    assert_aligned(codes, 60)
    with pytest.raises(GroupEndedError):
        wired.read()
    if fault == "unplug":
        with pytest.raises(korvex.TransferFailedError):
            wired.close()  # the others are closed all the same
        assert [sim.unit_handles_open(u) for u in UNITS] == [0] * 4


def test_own_clocks_and_unshared_triggers_refused(wired):
    with pytest.raises(ValueError, match="external clock"):
        wired.start([0], trigger_mode=korvex.TriggerMode.EXTERNAL)
    with pytest.raises(ValueError, match="trigger line"):
        wired.start([0], clock_source=korvex.ClockSource.EXTERNAL)
    with pytest.raises(ValueError):
        korvex.open([0, 0], simulated=True)
