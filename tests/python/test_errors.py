# SPDX-License-Identifier: MIT
"""Status codes: the table against the library, and each failure arriving as
its own exception."""

import re
from pathlib import Path

import pytest

import korvex
from korvex import StatusCode, TriggerMode, sim


def library():
    return korvex.load_library(simulated=True)


def test_status_table_matches_the_library():
    # The wait's own answers come with the wait: a library without it does
    # not know them.
    waits = library().has("Korvex_Scans_Wait")
    for name, value, text in korvex.STATUS_TABLE:
        if value in (StatusCode.TIMED_OUT, StatusCode.ENDED) and not waits:
            assert library().status_text(value) == "unknown status", name
            continue
        assert library().status_text(value) == text, name
    for unassigned in (2, 13, 16, 100, 0xFFFF):
        assert library().status_text(unassigned) == "unknown status"


@pytest.mark.parametrize("code", [value for _, value, _ in korvex.STATUS_TABLE if value != 0])
def test_every_code_has_its_own_exception(code):
    error = korvex.error_for(code)
    assert isinstance(error, korvex.KorvexError)
    assert type(error) is not korvex.KorvexError
    assert (error.code, error.name, error.text) == (code, StatusCode(code).name,
                                                    korvex.status_text(code))
    assert f"({StatusCode(code).name}, {code})" in str(error)


def test_unknown_code_is_a_plain_korvex_error():
    error = korvex.error_for(2)
    assert type(error) is korvex.KorvexError
    assert (error.status, error.name, error.text) == (None, "UNKNOWN", "unknown status")


def open_twice():
    with korvex.open(0, simulated=True):
        korvex.open(0, simulated=True)


def too_many_units():
    for id_byte in range(2, 17):
        sim.unit_add(id_byte)
    korvex.open(0, simulated=True)


def with_unit(action):
    def scenario():
        with korvex.open(0, simulated=True) as unit:
            action(unit)
    return scenario


def busy(unit):
    unit.start([0], trigger_mode=TriggerMode.EXTERNAL, interval_us=100)
    unit.single_sample(0, 0)


def not_prepared(unit):
    unit.start([0], trigger_mode=TriggerMode.EXTERNAL, interval_us=100)
    unit.stop()
    unit.clear()
    unit.read(10)


def transfer_failed(unit):
    sim.unit_fault_set(0, sim.Fault.WRITE_FAIL, command=0x10)
    unit.pio_read()


def closed_behind_the_units_back(unit):
    library().dll.Korvex_Device_Close(unit.id)
    unit.pio_read()


@pytest.mark.parametrize("scenario, error, function", [
    (lambda: korvex.open(16, simulated=True), korvex.BadIdError, "Korvex_Device_Open"),
    (lambda: korvex.open(5, simulated=True), korvex.NotFoundError, "Korvex_Device_Open"),
    (open_twice, korvex.AlreadyOpenError, "Korvex_Device_Open"),
    (too_many_units, korvex.TooManyUnitsError, "Korvex_Device_Open"),
    (with_unit(lambda unit: unit.pio_write(4)), korvex.BadParameterError, "Korvex_Pio_Write"),
    (with_unit(lambda unit: unit.start([0], interval_us=5)), korvex.BadParameterError,
     "Korvex_Sample_Start"),
    (with_unit(busy), korvex.BusyError, "Korvex_Single_Sample"),
    (with_unit(not_prepared), korvex.NotPreparedError, "Korvex_Memory_Read"),
    (with_unit(transfer_failed), korvex.TransferFailedError, "Korvex_Pio_Read"),
    (with_unit(closed_behind_the_units_back), korvex.NotOpenError, "Korvex_Pio_Read"),
], ids=["bad-id", "not-found", "already-open", "too-many-units", "pio-value", "settings",
        "busy", "not-prepared", "transfer-failed", "not-open"])
def test_library_failures_raise_their_exception(scenario, error, function):
    with pytest.raises(error) as caught:
        scenario()
    assert caught.value.function == function
    assert caught.value.text == library().status_text(caught.value.code)


@pytest.mark.parametrize("call, error, command", [
    (lambda unit: unit.pio_write(256), korvex.BadParameterError, 0x20),
    (lambda unit: unit.single_sample(256 + 3, 0), korvex.BadParameterError, 0x70),
    (lambda unit: unit.single_sample(3, -1), korvex.BadParameterError, 0x70),
], ids=["pio-256", "channel-259", "range-minus-1"])
def test_arguments_that_would_wrap_never_reach_the_unit(call, error, command):
    with korvex.open(0, simulated=True) as unit:
        with pytest.raises(error):
            call(unit)
    assert sim.unit_requests(0, command) == 0


@pytest.mark.parametrize("unit_id", [-1, 65536])
def test_unit_ids_that_would_wrap_are_refused(unit_id):
    with pytest.raises(korvex.BadIdError):
        korvex.open(unit_id, simulated=True)
    assert sim.unit_handles_open(0) == 0


def test_closed_unit_refuses_calls():
    unit = korvex.open(0, simulated=True)
    unit.close()
    unit.close()
    with pytest.raises(korvex.NotOpenError, match="unit 0 was closed"):
        unit.pio_read()


@pytest.mark.parametrize("settings, reason", [
    (dict(channels=[0, 1], ranges=[0, 14]), "range[1] is 14; accepted: 0 to 13"),
    (dict(channels=[0, 16]), "channel[1] is 16; accepted: 0 to 15"),
    (dict(channels=[0], interval_us=5),
     "interval_us is 5; accepted: 10 to 16777215 with the internal clock and 1 list position"
     " (10 per position)"),
    (dict(channels=[0, 1], trigger_mode=TriggerMode.ABOVE, trigger_channel=2),
     "trigger_channel is 2; accepted: 0 or 1 (a list position) in trigger modes 4 to 7"),
    (dict(channels=[0], pretrigger_count=10, sample_count=10),
     "pretrigger_count is 10; accepted: 0 to 9, less than sample_count (10)"),
], ids=["range", "channel", "interval", "trigger-channel", "pretrigger"])
def test_refused_settings_name_the_field(settings, reason):
    with korvex.open(0, simulated=True) as unit:
        with pytest.raises(korvex.BadParameterError) as caught:
            unit.start(**settings)
    assert caught.value.detail == reason
    assert str(caught.value).startswith(f"Korvex_Sample_Start: {reason}: argument out of range")
    assert sim.unit_requests(0, 0x80) == 0
    # The same check without a unit.
    assert korvex.SamplingSettings.create(**settings).check(library()) == reason
    assert korvex.SamplingSettings.create([0, 1]).check(library()) == ""


def test_not_found_says_what_to_check():
    with pytest.raises(korvex.NotFoundError) as caught:
        korvex.open(5, simulated=True)
    assert korvex.errors.NO_SIMULATED_UNIT_HINT in str(caught.value)


def test_the_hardware_hint_is_the_tools_text():
    source = (Path(__file__).resolve().parents[2] / "tools" / "acquisition" / "unit_session.cpp").read_text()
    body = source[source.index("std::string No_Unit_Hint"):]
    body = body[body.index("return \"is a unit"):]
    text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', body[:body.index(";\n")]))
    assert text == korvex.errors.NO_UNIT_HINT
