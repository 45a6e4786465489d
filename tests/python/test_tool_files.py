# SPDX-License-Identifier: MIT
"""The korvex tool's files read back through korvex.load: the same scans and
the same metadata as the package's own acquisition of the same settings."""

import os
import pathlib
import re
import subprocess

import numpy as np
import pytest

import korvex
from korvex import TriggerMode
from korvex.recording import LEVEL_MODES, TRIGGER_MODE_NAMES

# Keys that differ between two runs or two writers.
OWN_KEYS = {"writer", "start_time_utc", "values"}

TOOL_ARGUMENTS = ["--sim", "--sim-counter", "--quiet", "acquire", "--channels", "0:0,5:3,9:8",
                  "--interval", "40", "--samples", "1500", "--pretrigger", "300",
                  "--trigger", "rising", "--level", "1000", "--trigger-channel", "1"]


def tool():
    path = os.environ.get("KORVEX_TOOL")
    if not path:
        pytest.skip("KORVEX_TOOL (the built korvex tool) not given")
    return path


@pytest.fixture(scope="module")
def own():
    """The package's acquisition of what TOOL_ARGUMENTS ask for."""
    korvex.sim.reset()
    korvex.sim.bus_timing_set(0, 0)
    korvex.sim.unit_counter_set(0, True)
    with korvex.open(0, simulated=True) as unit:
        return unit.acquire([0, 5, 9], ranges=[0, 3, 8], trigger_mode=TriggerMode.RISING,
                            trigger_level=1000, trigger_channel=1, interval_us=40,
                            pretrigger_count=300, sample_count=1500)


@pytest.mark.parametrize("extension, extra", [("csv", []), ("npy", []), ("bin", []),
                                              ("h5", []), ("csv", ["--codes"]),
                                              ("h5", ["--codes"])])
def test_tool_files_load_as_the_packages_own(tmp_path, own, extension, extra):
    path = tmp_path / f"run.{extension}"
    result = subprocess.run([tool(), *TOOL_ARGUMENTS, *extra, "--output", str(path)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    loaded = korvex.load(path)
    np.testing.assert_array_equal(loaded.codes, own.codes)
    np.testing.assert_array_equal(loaded.times, own.times)
    if extra and extension != "h5":  # HDF5 has the volts beside the codes anyway
        assert loaded.volts is None
    else:
        np.testing.assert_array_equal(loaded.volts, own.volts)
    assert loaded.metadata["writer"].startswith("korvex ")
    for key, value in own.metadata.items():
        if key not in OWN_KEYS:
            assert loaded.metadata[key] == value, key


def test_tool_csv_has_the_packages_header(tmp_path, own):
    path = tmp_path / "tool.csv"
    result = subprocess.run([tool(), *TOOL_ARGUMENTS, "--output", str(path)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    korvex.save(tmp_path / "own.csv", own)

    def column_header(name):
        lines = (tmp_path / name).read_text(encoding="utf-8").splitlines()
        return next(line for line in lines if not line.startswith("#"))

    assert column_header("tool.csv") == column_header("own.csv")


def test_trigger_mode_names_are_the_tools():
    """The package's copy of the tool's trigger-mode table (name, library
    value, whether it takes a level), read from the table's source."""
    source = pathlib.Path(__file__).parents[2] / "tools" / "acquisition" / "trigger_modes.cpp"
    rows = re.findall(r'\{"([a-z-]+)", TRIGGER_([A-Z_]+), (true|false),', source.read_text())
    tool_modes = {TriggerMode[constant]: (name, level == "true") for name, constant, level in rows}
    assert len(rows) == len(tool_modes) == len(TriggerMode), rows
    assert tool_modes == {mode: (TRIGGER_MODE_NAMES[mode], mode in LEVEL_MODES)
                          for mode in TriggerMode}
