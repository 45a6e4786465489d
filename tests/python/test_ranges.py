# SPDX-License-Identifier: MIT
"""Range tables: the cases every reader passes, the simulated unit's table,
and which table applies to a unit."""

import tomllib
from pathlib import Path

import numpy as np
import pytest

import korvex
from korvex import ranges

ROOT = Path(__file__).resolve().parents[2]
CASES = tomllib.loads((ROOT / "tests" / "ranges" / "cases.toml").read_text(encoding="utf-8"))


def table_text(v0=0.0, v4095=1.0, first=None):
    """A complete table; `first` replaces the entry of range 0."""
    entries = [first] if first is not None else []
    for number in range(len(entries), 14):
        entries.append(f'range = {number}\nname = "r{number}"\n'
                       f'volts_at_code_0 = {v0}\nvolts_at_code_4095 = {v4095}\n')
    return "format = 1\n" + "".join(f"[[ranges]]\n{entry}" for entry in entries)


@pytest.mark.parametrize("case", CASES["convert"], ids=lambda case: case["name"])
def test_conversion_cases(case):
    entry = ranges.RangeEntry(0, case["name"], case["volts_at_code_0"],
                              case["volts_at_code_4095"])
    tolerance = 1e-12 * abs(case["volts_at_code_4095"] - case["volts_at_code_0"])
    for code, volts in case["codes"]:
        assert entry.code_volts(code) == pytest.approx(volts, abs=tolerance)
    codes = np.array([code for code, _ in case["codes"]], dtype=np.int16)
    np.testing.assert_allclose(entry.code_volts(codes), [v for _, v in case["codes"]],
                               rtol=0, atol=tolerance)
    for volts, code in case.get("levels", []):
        assert entry.volts_code(volts) == code


@pytest.mark.parametrize("case", CASES["bad"], ids=lambda case: case["name"])
def test_bad_table_cases_name_the_line(case):
    with pytest.raises(korvex.RangeTableError) as caught:
        korvex.RangeTable.parse(case["text"], source="lab.toml")
    error = caught.value
    assert error.line == (case["line"] or None)
    assert case["message"] in str(error)
    assert str(error).startswith(f"lab.toml, line {case['line']}:" if case["line"]
                                 else "lab.toml:")


@pytest.mark.parametrize("volts", [-10.01, 10.01, float("nan")])
def test_levels_beyond_the_codes_are_refused(volts):
    table = korvex.RangeTable.parse(table_text(-10.0, 10.0))
    with pytest.raises(ValueError, match="outside range 0|not a level"):
        table.volts_code(0, volts)
    assert table.volts_code(0, 10.0024) == 4095  # rounds to the last code: accepted


def test_table_faults_beyond_the_shared_cases():
    bad = {
        "format = 2\n": "format is 2",
        table_text(first='range = 0\nvolts_at_code_0 = 0\nvolts_at_code_4095 = 1\n'):
            "line 2: range 0: name is missing",
        table_text(first='range = true\nname = "x"\nvolts_at_code_0 = 0\n'
                         'volts_at_code_4095 = 1\n'): "line 2: range is True, not an integer",
        table_text(first='range = 0\nname = "x"\nvolts_at_code_0 = inf\n'
                         'volts_at_code_4095 = 1\n'): "volts_at_code_0 is inf",
    }
    for text, message in bad.items():
        with pytest.raises(korvex.RangeTableError, match=message):
            korvex.RangeTable.parse(text)


def test_integers_are_accepted_as_volts_and_files_name_themselves(tmp_path):
    path = tmp_path / "lab.toml"
    path.write_text('unit = "lab 3"\n' + table_text(0, 5), encoding="utf-8")
    table = korvex.RangeTable.load(path)
    assert (table.source, table.unit) == (str(path), "lab 3")
    assert table[13].name == "r13" and table.code_volts(13, 4095) == 5.0
    with pytest.raises(korvex.RangeTableError, match=f"^{tmp_path / 'absent.toml'}: cannot be"):
        korvex.RangeTable.load(tmp_path / "absent.toml")


def test_simulated_table_matches_the_simulated_unit():
    table = korvex.RangeTable.simulated()
    assert table.source == "simulated"
    # Range h reads 2048 + 2048 * v / FS, range h + 7 reads 4096 * v / FS.
    assert table.volts_code(0, 0.0) == 2048 and table.volts_code(7, 5.0) == 2048
    assert [table[n].name for n in (3, 7, 10)] == ["±1.25 V", "0 to 10 V", "0 to 1.25 V"]


def test_simulated_unit_reads_volts_its_table_predicts():
    korvex.sim.unit_signal_set(0, 5, korvex.sim.Signal.DC, offset_v=2.5)
    with korvex.open(0, simulated=True) as unit:
        code = unit.single_sample(5, range=1)
        assert unit.ranges.code_volts(1, code) == pytest.approx(2.5, abs=10 / 4096)


@pytest.fixture
def config(tmp_path, monkeypatch):
    """An empty config folder, with KORVEX_CONFIG unset."""
    monkeypatch.delenv("KORVEX_CONFIG", raising=False)
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "xdg"))
    folder = tmp_path / "xdg" / "korvex"
    folder.mkdir(parents=True)
    return folder


def test_config_file_names_a_table_per_unit(config, tmp_path, monkeypatch):
    (config / "lab-unit-0.toml").write_text(table_text(0, 10), encoding="utf-8")
    (config / "config.toml").write_text('[units.0]\nranges = "lab-unit-0.toml"\n',
                                        encoding="utf-8")
    table = ranges.table_for(0, simulated=False)
    assert table.source == str(config / "lab-unit-0.toml")
    assert ranges.table_for(1, simulated=False) is None
    # A simulated unit keeps its own table, and ranges= comes before both.
    assert ranges.table_for(0, simulated=True).source == "simulated"
    given = korvex.RangeTable.parse(table_text(-1, 1))
    assert ranges.table_for(0, simulated=True, ranges=given) is given

    # KORVEX_CONFIG names another file; its relative names are its own folder's.
    other = tmp_path / "elsewhere"
    other.mkdir()
    (other / "t.toml").write_text(table_text(0, 2), encoding="utf-8")
    (other / "korvex.toml").write_text('[units.1]\nranges = "t.toml"\n', encoding="utf-8")
    monkeypatch.setenv("KORVEX_CONFIG", str(other / "korvex.toml"))
    assert ranges.table_for(1, simulated=False).code_volts(0, 4095) == 2.0
    assert ranges.table_for(0, simulated=False) is None


def test_config_faults_are_reported(config):
    assert ranges.table_for(0, simulated=False) is None  # no config file: no table
    (config / "config.toml").write_text('[units.0]\nranges = "missing.toml"\n',
                                        encoding="utf-8")
    with pytest.raises(korvex.RangeTableError, match="missing.toml: cannot be read"):
        ranges.table_for(0, simulated=False)
    (config / "config.toml").write_text('[units.0\n', encoding="utf-8")
    with pytest.raises(korvex.RangeTableError, match="config.toml, line 1"):
        ranges.table_for(0, simulated=False)


def test_unit_takes_its_table(tmp_path):
    path = tmp_path / "t.toml"
    path.write_text(table_text(0, 1), encoding="utf-8")
    with korvex.open(0, simulated=True, ranges=path) as unit:
        assert unit.ranges.source == str(path)
    with korvex.open(0, simulated=True) as unit:
        assert unit.ranges.source == "simulated"
    # A bad table is refused before the unit is opened.
    path.write_text("format = 1\n", encoding="utf-8")
    with pytest.raises(korvex.RangeTableError, match="no \\[\\[ranges\\]\\] entries"):
        korvex.open(0, simulated=True, ranges=path)
    assert korvex.sim.unit_handles_open(0) == 0
