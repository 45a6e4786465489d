# SPDX-License-Identifier: MIT
"""Digital ports and single conversions through the binding."""

import pytest

import korvex
from korvex import sim


def test_digital_ports():
    with korvex.open(0, simulated=True) as unit:
        unit.pio_write(3)
        assert sim.unit_pio_output_get(0) == 3
        for value in (0xA5, 0xFF):
            sim.unit_pio_input_set(0, value)
            assert unit.pio_read() == value


@pytest.mark.parametrize("word, code", [(0x7FFF, 4095), (0xFFFF, 4095), (0x8000, 0)])
def test_single_sample_returns_the_code(word, code):
    sim.unit_raw_set(0, 5, word)
    with korvex.open(0, simulated=True) as unit:
        assert unit.single_sample(5, 0) == code


def test_units_are_told_apart_by_id():
    sim.unit_pio_input_set(0, 0x10)
    sim.unit_pio_input_set(1, 0x11)
    with korvex.open(1, simulated=True) as second, korvex.open(0, simulated=True) as first:
        assert (first.pio_read(), second.pio_read()) == (0x10, 0x11)
