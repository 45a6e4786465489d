# SPDX-License-Identifier: MIT
"""Identity of units and the library: the exports beside the unit's own
functions, as the package declares and uses them."""

import ctypes
import math
import os
import re
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import korvex
from korvex import calibration, library, settings, sim

HEADER = Path(__file__).resolve().parents[2] / "include" / "korvex.h"


def test_every_library_export_is_declared():
    text = HEADER.read_text(encoding="utf-8")
    declared = set(re.findall(r"KORVEX_API [^;(]*?\b(Korvex_\w+)\s*\(", text))
    # The optional ones are declared whether or not this header has them yet.
    required = set(library.KORVEX_EXPORTS)
    assert required <= declared <= required | set(library.KORVEX_OPTIONAL_EXPORTS)
    assert not required & set(library.KORVEX_OPTIONAL_EXPORTS)
    constants = dict(re.findall(r"#define KORVEX_(RANGE_COUNT|CAL_BLOCK_BYTES|INTERFACE_NAME_MAX|SETTINGS_TEXT_MAX) (\d+)",
                                text))
    assert {name: int(value) for name, value in constants.items()} == {
        "RANGE_COUNT": calibration.RANGE_COUNT,
        "CAL_BLOCK_BYTES": calibration.CAL_BLOCK_BYTES,
        "INTERFACE_NAME_MAX": calibration.INTERFACE_NAME_MAX,
        "SETTINGS_TEXT_MAX": settings.TEXT_MAX,
    }


C_TYPES = {"int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32, "int16_t": ctypes.c_int16,
           "uint16_t": ctypes.c_uint16}


def c_type(text):
    text = text.replace("const", "").strip()
    if text.endswith("*"):
        return ctypes.POINTER(C_TYPES[text[:-1].strip()])
    return C_TYPES[text]


def test_optional_exports_in_the_header_are_declared_as_it_declares_them():
    text = HEADER.read_text(encoding="utf-8")
    for name, (restype, argtypes) in library.KORVEX_OPTIONAL_EXPORTS.items():
        found = re.search(r"KORVEX_API\s+(\w+)\s+" + name + r"\s*\(([^)]*)\)", text)
        if found is None:
            continue  # not in this header yet: looked up at load, used where present
        parameters = [re.sub(r"\w+$", "", p.strip()) for p in found.group(2).split(",")]
        assert (c_type(found.group(1)), [c_type(p) for p in parameters]) == (restype, argtypes)


def formula_code(info, range_, word):
    product = ((word & 0x7FFF) - info["offsets"][range_]) * info["gains"][range_]
    return min(4095, max(0, math.trunc(product)))


def test_unit_info_is_what_conversions_use():
    with korvex.open(0, simulated=True) as unit:
        info = unit.info
        assert set(info) == {"unit_id", "interface_name", "calibration_source", "offsets",
                             "gains"}
        assert (info["unit_id"], info["interface_name"], info["calibration_source"]) == (
            0, "sim:0", "block")
        assert len(info["offsets"]) == len(info["gains"]) == 14
        for range_ in range(14):
            for word in (0x0000, 0x2345, 0x4000, 0x5FFF, 0x7FFF):
                sim.unit_raw_set(0, 2, word)
                assert unit.single_sample(2, range_) == formula_code(info, range_, word)
        block = unit.calibration_block
    expected = sim.unit_calibration_get(0)
    assert block == expected[:3] + b"\0" + expected[4:]
    with pytest.raises(korvex.NotOpenError):
        unit.info  # noqa: B018 - closed


def test_a_block_without_signature_gives_the_defaults():
    block = bytearray(sim.unit_calibration_get(1))
    block[:3] = b"cal"
    sim.unit_calibration_set(1, bytes(block))
    with korvex.open(1, simulated=True) as unit:
        info = unit.info
    assert info["calibration_source"] == "defaults"
    assert info["offsets"][:8] == [0, 0, 0, 0, 0x8000, 0x8000, 0x8000, 0x4000]
    assert info["gains"][:8] == [0.125] * 4 + [-0.125] * 3 + [0.25]


def test_units_lists_every_unit_present_and_leaves_open_ones_open():
    sim.unit_path_set(1, "renamed")
    with korvex.open(0, simulated=True) as unit:
        found = korvex.units(simulated=True)
        assert unit.pio_read() == 0  # still open
    assert [(u["unit_id"], u["interface_name"]) for u in found] == [(0, "sim:0"), (1, "renamed")]
    assert found[0] == unit_info_of(0)
    sim.units_remove_all()
    assert korvex.units(simulated=True) == []


def unit_info_of(unit_id):
    with korvex.open(unit_id, simulated=True) as unit:
        return unit.info


def test_library_version():
    assert re.fullmatch(r"\d+\.\d+\.\d+", korvex.load_library(simulated=True).version)


def test_trace_reports_each_exchange_on_its_thread():
    events = []
    korvex.trace(lambda event: events.append((event, threading.get_ident())))
    try:
        sim.unit_counter_set(0, True)
        with korvex.open(0, simulated=True) as unit:
            unit.pio_read()
            sim.unit_fault_set(0, sim.Fault.WRITE_FAIL, command=0x10)
            with pytest.raises(korvex.TransferFailedError):
                unit.pio_read()
            unit.acquire([0, 1], interval_us=200, sample_count=50)
    finally:
        korvex.trace(None)
    count = len(events)
    failed = [event for event, _ in events if event.status != korvex.StatusCode.OK]
    assert len(failed) == 1
    assert re.fullmatch(r"trace: \S+ unit 0 cmd 0x10 wrote 0/1 read 0/1 failed: transfer to or"
                        r" from the unit failed \(status 9\) \d+\.\d{3} ms", str(failed[0]))
    with korvex.open(1, simulated=True) as unit:
        unit.pio_read()
    assert len(events) == count  # stopped

    by_command = {}
    for event, thread in events:
        by_command.setdefault(event.command, []).append((event, thread))
    probe, _ = by_command[0xF0][0]
    assert probe.unit_id is None
    pio, thread = by_command[0x10][0]
    assert (pio.unit_id, pio.status, pio.written_bytes, pio.reply_bytes) == (
        0, korvex.StatusCode.OK, 1, 1)
    assert thread == threading.get_ident()
    assert re.fullmatch(r"trace: \d\d:\d\d:\d\d\.\d{6} unit 0 cmd 0x10 wrote 1/1 read 1/1 ok "
                        r"\d+\.\d{3} ms", str(pio))
    assert abs(pio.start_time - time.time()) < 60 and pio.duration >= 0
    # The worker's sample reads come from its own thread.
    reads = by_command[0xA0]
    assert reads and all(thread != threading.get_ident() for _, thread in reads)
    assert sum(event.reply_bytes for event, _ in reads) >= 50 * 2 * 2


def test_a_failing_trace_callback_is_logged_and_goes_no_further(caplog):
    def failing(event):
        raise RuntimeError("callback broke")

    korvex.trace(failing)
    try:
        with korvex.open(0, simulated=True) as unit:
            assert unit.pio_read() == 0
    finally:
        korvex.trace(None)
    assert "callback broke" in caplog.text


def test_korvex_log_debug_logs_every_exchange():
    code = ("import korvex\n"
            "with korvex.open(0, simulated=True) as unit:\n"
            "    unit.pio_read()\n")
    environment = dict(os.environ, KORVEX_LOG="debug")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env=environment, timeout=60)
    assert result.returncode == 0, result.stderr
    assert re.search(r"^korvex: trace: \S+ unit 0 cmd 0x10 wrote 1/1 read 1/1 ok", result.stderr,
                     re.MULTILINE)
    del environment["KORVEX_LOG"]
    quiet = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           env=environment, timeout=60)
    assert "trace" not in quiet.stderr
