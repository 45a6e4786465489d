# SPDX-License-Identifier: MIT
"""Rates in scans per second and trigger levels in volts, as the library
takes them: a whole-microsecond interval, a code of the watched position's
range (the korvex tool's rules and refusals)."""

import warnings

import pytest

import korvex
from korvex import RangeTable, SamplingSettings, TriggerMode, sim

SIMULATED = RangeTable.simulated()


@pytest.mark.parametrize("options, interval, rounded", [
    (dict(), 1000, None),
    (dict(interval_us=250), 250, None),
    (dict(rate_hz=1000), 1000, None),
    (dict(rate_hz=2500.0), 400, None),
    (dict(rate_hz=3000), 333, "rate_hz = 3000 becomes the interval the unit keeps: "
                              "333 \u00b5s, 3003.0 Hz"),
    (dict(rate_hz=1.5), 666667, "666667 \u00b5s, 1.5 Hz"),
])
def test_rate_becomes_the_nearest_interval_and_says_so(options, interval, rounded):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        settings = SamplingSettings.create([0, 1], **options)
    assert settings.interval_us == interval
    assert settings.rate_hz == pytest.approx(1e6 / interval)
    texts = [str(w.message) for w in caught if issubclass(w.category, korvex.RateRoundedWarning)]
    if rounded is None:
        assert texts == []
    else:
        assert len(texts) == 1 and rounded in texts[0]


@pytest.mark.parametrize("options, refusal", [
    (dict(rate_hz=3000, exact_rate=True),
     "rate_hz = 3000 cannot be kept exactly: the unit's interval is whole microseconds, and "
     "the nearest is 333 \u00b5s, 3003.0 Hz"),
    (dict(rate_hz=0), "rate_hz = 0 must be above 0"),
    (dict(rate_hz=-5.0), "rate_hz = -5.0 must be above 0"),
    (dict(rate_hz=float("nan")), "rate_hz = nan must be above 0"),
    (dict(rate_hz=float("inf")), "rate_hz = inf must be above 0"),
    (dict(rate_hz="fast"), "rate_hz = 'fast' is not a number"),
    (dict(rate_hz=1e-6), "longer than any the unit keeps"),
    (dict(interval_us=100, rate_hz=10000), "interval_us = 100 and rate_hz = 10000 both given"),
])
def test_rate_refusals(options, refusal):
    with pytest.raises(korvex.BadParameterError) as caught:
        SamplingSettings.create([0], **options)
    assert refusal in str(caught.value)


# Range 0 is -10 V .. 9.995 V (204.8 codes a volt), range 7 0 V .. 9.998 V.
@pytest.mark.parametrize("options, code", [
    (dict(trigger_level="0V"), 2048),
    (dict(trigger_level="2V"), 2458),            # 2457.6
    (dict(trigger_level=" 2 v "), 2458),
    (dict(trigger_level=2.0, volts=True), 2458),
    (dict(trigger_level=-2.0, volts=True), 1638),  # 1638.4
    (dict(trigger_level=1000, volts=True), 1000),  # an int stays a code
    (dict(trigger_level="-10V"), 0),
    (dict(trigger_level="9.9951171875V"), 4095),
    (dict(trigger_level="+2.5V", trigger_channel=1), 1024),
    (dict(trigger_level="0.0006103515625V", trigger_channel=1), 0),  # 0.25 code: down
    (dict(trigger_level="0.00366210937V", trigger_channel=1), 1),    # 1.4999: down
    (dict(trigger_level="0.003662109375V", trigger_channel=1), 2),   # 1.5: away from zero
    (dict(trigger_level="2048"), 2048),
    (dict(trigger_level=1000), 1000),
    (dict(trigger_level=1000.0), 1000),
])
def test_level_in_volts_becomes_the_code_of_the_watched_range(options, code):
    settings = SamplingSettings.create([3, 4], ranges=[0, 7], range_table=SIMULATED, **options)
    assert settings.trigger_level == code


@pytest.mark.parametrize("options, refusal", [
    (dict(trigger_level="12V"),
     "trigger_level '12V' is outside range 0 (±10 V) of list position 0: -10.0 V to "
     "9.9951171875 V"),
    (dict(trigger_level=-0.5, volts=True, trigger_channel=1),
     "trigger_level -0.5 (volts=True) is outside range 7 (0 to 10 V) of list position 1: "
     "0.0 V to 9.99755859375 V"),
    (dict(trigger_level="2V", trigger_channel=2),
     "trigger_level '2V': trigger_channel 2 is not a list position (0 to 1), so it has no range"),
    (dict(trigger_level="2V", range_table=None),
     "trigger_level '2V': volts need a range table"),
    (dict(trigger_level="two volts"),
     "trigger_level 'two volts' is neither a code (as 2048) nor volts (as '2.5V')"),
    (dict(trigger_level="infV"), "is neither a code"),
    (dict(trigger_level="V"), "is neither a code"),
    (dict(trigger_level=float("nan"), volts=True), "is not a level"),
    (dict(trigger_level=2.5), "trigger_level = 2.5 is not an integer"),
    (dict(trigger_level="40000"), "trigger_level = 40000 does not fit"),
])
def test_level_refusals(options, refusal):
    options.setdefault("range_table", SIMULATED)
    with pytest.raises(korvex.BadParameterError) as caught:
        SamplingSettings.create([3, 4], ranges=[0, 7], **options)
    assert refusal in str(caught.value)


def test_acquisition_with_a_rate_and_a_level_in_volts():
    sim.unit_signal_set(0, 0, sim.Signal.SINE, amplitude_v=8.0, frequency_hz=100.0)
    with korvex.open(0, simulated=True) as unit:
        recording = unit.acquire([0], trigger_mode=TriggerMode.RISING, trigger_level="0.5V",
                                 rate_hz=20000, pretrigger_count=50, sample_count=400)
        by_number = unit.acquire([0], trigger_mode=TriggerMode.RISING, trigger_level=0.5,
                                 volts=True, rate_hz=20000, pretrigger_count=50,
                                 sample_count=400)
    level = 2048 + 102  # 0.5 V in range 0
    for run in (recording, by_number):
        metadata = run.metadata
        assert (metadata["interval_us"], metadata["rate_hz"]) == (50, 20000.0)
        assert metadata["trigger_level_code"] == level
        assert metadata["trigger_level_volts"] == pytest.approx(0.5, abs=0.005)
        # The rising trigger fired on the first scan above the level.
        assert run.codes[0, 49] <= level < run.codes[0, 50]


def test_a_unit_without_a_range_table_refuses_volts(tmp_path, monkeypatch):
    monkeypatch.setenv("KORVEX_CONFIG", str(tmp_path / "none.toml"))
    with korvex.open(0, simulated=True, ranges=SIMULATED) as unit:
        unit._table = None  # as a real unit without a configured table
        with pytest.raises(korvex.BadParameterError, match="volts need a range table"):
            unit.start([0], trigger_mode=TriggerMode.RISING, trigger_level="1V")
    assert sim.unit_requests(0, 0x80) == 0
