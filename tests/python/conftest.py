# SPDX-License-Identifier: MIT
"""Shared fixtures: every test starts from the simulator's default setup
(two units, IDs 0 and 1) with transfers that take no time."""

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
