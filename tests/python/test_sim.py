# SPDX-License-Identifier: MIT
"""The simulator's binding against korvex_sim.h: every control function and
fault kind of the header is there, and the newer controls reach the unit."""

import re
from pathlib import Path

import pytest

import korvex
from korvex import library, sim

from conftest import wait_until

HEADER = Path(__file__).resolve().parents[2] / "include" / "korvex_sim.h"


def header_text():
    return HEADER.read_text(encoding="utf-8")


def test_every_control_function_is_declared_and_wrapped():
    declared = set(re.findall(r"KORVEX_API [^;(]*?\b(KorvexSim_\w+)\s*\(", header_text()))
    assert declared == set(library.KORVEX_SIM_EXPORTS)
    for name in declared:
        wrapper = name[len("KorvexSim_"):].lower()
        assert callable(getattr(sim, wrapper, None)), f"sim.{wrapper} for {name}"


def test_fault_kinds_and_memory_sizes_match_the_header():
    text = header_text()
    kinds = {name: int(value) for name, value in
             re.findall(r"KORVEX_SIM_FAULT_(\w+) = (\d+)", text)}
    assert kinds == {fault.name: fault.value for fault in sim.Fault}
    sizes = dict(re.findall(r"#define (KORVEX_SIM_SAMPLE_MEMORY_WORDS\w*) (\d+)", text))
    assert int(sizes["KORVEX_SIM_SAMPLE_MEMORY_WORDS"]) == sim.SAMPLE_MEMORY_WORDS
    assert int(sizes["KORVEX_SIM_SAMPLE_MEMORY_WORDS_MAX"]) == sim.SAMPLE_MEMORY_WORDS_MAX


def test_memory_size_and_junk_status_bits(unit):
    for words in (0, sim.SAMPLE_MEMORY_WORDS_MAX + 1):
        with pytest.raises(ValueError):
            sim.unit_sample_memory_set(0, words)
    sim.unit_sample_memory_set(0, 8)
    sim.unit_status_junk_set(0, 0xEF, 0xFC)  # every bit the library must ignore
    unit.start([0, 1], clock_source=korvex.ClockSource.EXTERNAL, interval_us=100,
               sample_count=100)
    unit.trigger()
    wait_until(lambda: sim.unit_sampling(0))
    sim.unit_clock_tick(0, 3)  # 6 of the 8 words
    wait_until(lambda: unit.status().count == 3)
    assert not unit.status().overflow
    sim.unit_clock_tick(0, 5)  # 4 fit, the fifth is dropped
    wait_until(lambda: unit.status().overflow)
    assert sim.unit_replies_queued(0) == 0
