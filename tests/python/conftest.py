# SPDX-License-Identifier: MIT
"""Shared fixtures: every test starts from the simulator's default setup
(two units, IDs 0 and 1) with transfers that take no time."""

import contextlib
import threading
import time

import numpy as np
import pytest

import korvex
from korvex import sim


@pytest.fixture(autouse=True)
def default_units():
    sim.reset()
    sim.bus_timing_set(0, 0)
    yield
    korvex.close_all()
    sim.reset()


@pytest.fixture
def unit():
    """Unit ID 0 (simulator handle 0), open, with the checkable signal."""
    sim.unit_counter_set(0, True)
    with korvex.open(0, simulated=True) as opened:
        yield opened


def counter_codes(first_scan, scans, positions):
    """What the checkable signal delivers for `scans` scans from
    `first_scan` on: word w = scan * positions + position reads as w mod 4096."""
    scan = np.arange(first_scan, first_scan + scans, dtype=np.int64)
    words = scan[np.newaxis, :] * positions + np.arange(positions)[:, np.newaxis]
    return (words % 4096).astype(np.int16)


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("condition not reached in time")
        time.sleep(0.001)


def clock_paced(handle, first_scan, ahead):
    """External clock for unit `handle` that keeps the rings from filling
    however late their fetching thread runs: call the result with the scans
    delivered so far (from scan `first_scan` on) and it ticks the clock, while
    the unit samples, until `ahead` scans past them are taken."""
    ticked = 0

    def pace(delivered):
        nonlocal ticked
        wanted = first_scan + delivered + ahead
        if ticked < wanted and sim.unit_sampling(handle):
            sim.unit_clock_tick(handle, wanted - ticked)
            ticked = wanted

    return pace


@contextlib.contextmanager
def clock_pacing(handle, first_scan, ahead, delivered):
    """clock_paced() on a thread of its own for the block's length, asking
    delivered() for the scans delivered so far."""
    pace = clock_paced(handle, first_scan, ahead)
    done = threading.Event()

    def pacing():
        while not done.is_set():
            pace(delivered())
            time.sleep(0.001)

    pacer = threading.Thread(target=pacing)
    pacer.start()
    try:
        yield
    finally:
        done.set()
        pacer.join()
