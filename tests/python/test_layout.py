# SPDX-License-Identifier: MIT
"""The settings record: ctypes layout against the C compiler's, and the
record reaching the library field for field."""

import ctypes
import os
import subprocess

import pytest

import korvex
from korvex import sim
from korvex.settings import SamplingSettings, check_layout


def test_ctypes_record_matches_the_c_layout():
    probe = os.environ.get("KORVEX_LAYOUT_PROBE")
    if not probe:
        pytest.skip("KORVEX_LAYOUT_PROBE (the built korvex_settings_layout) not given")
    output = subprocess.run([probe], capture_output=True, text=True, check=True).stdout
    layout = {name: int(value) for name, value in (line.split() for line in output.splitlines())}
    assert layout.pop("size") == ctypes.sizeof(SamplingSettings)
    assert layout == {name: getattr(SamplingSettings, name).offset for name in layout}
    assert len(layout) == len(SamplingSettings._fields_)


def test_layout_check_refuses_a_record_laid_out_otherwise():
    class Packed(ctypes.Structure):
        _pack_ = 1
        _fields_ = SamplingSettings._fields_

    with pytest.raises(ImportError, match="size 50, expected 52.*interval_us at 38, expected 40"):
        check_layout(Packed)


def test_start_request_carries_the_record_as_given():
    # Keep the worker's polls from reaching the unit, so that the start
    # request stays the latest one the unit saw.
    sim.unit_fault_set(0, sim.Fault.WRITE_FAIL, command=0x60, persist=True)
    with korvex.open(0, simulated=True) as unit:
        unit.start([0, 9, 15], ranges=[0, 8, 13], trigger_mode=korvex.TriggerMode.EXTERNAL_ALT,
                   interval_us=1000, pretrigger_count=5, sample_count=10)
        request = sim.unit_last_request(0)
    assert request.hex(" ") == ("80 03 08 31 f6 00 00 00 00 00 00 00 00 00 00 00"
                                " 00 00 00 00 03 e7 01")


@pytest.mark.parametrize("arguments, message", [
    (dict(channels=[256]), r"channel\[0\] = 256 does not fit a signed 8-bit field"),
    (dict(channels=[0, 1], ranges=[0, -129]), r"range\[1\] = -129"),
    (dict(channels=[0], trigger_level=40000), "trigger_level = 40000"),
    (dict(channels=[0], interval_us=2**31), "interval_us = 2147483648"),
    (dict(channels=[0], sample_count=10.5), "sample_count = 10.5 is not an integer"),
    (dict(channels=list(range(17))), "17 list positions"),
    (dict(channels=[0, 1], ranges=[0]), "1 ranges given for 2 channels"),
])
def test_values_that_would_wrap_are_refused(arguments, message):
    with pytest.raises(korvex.BadParameterError, match=message) as caught:
        SamplingSettings.create(**arguments)
    assert caught.value.code == korvex.StatusCode.BAD_PARAMETER
