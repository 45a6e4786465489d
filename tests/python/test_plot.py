# SPDX-License-Identifier: MIT
"""korvex.plot and the example script write a PNG."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import korvex
from korvex import TriggerMode, sim

from conftest import counter_codes

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "python" / "acquire_plot.py"


def test_plot_draws_a_trace_per_position_and_marks_the_trigger(tmp_path):
    import matplotlib.image

    codes = counter_codes(0, 500, 3)
    path = tmp_path / "codes.png"
    figure = korvex.plot(codes, path, trigger_index=120, figsize=(8, 4), dpi=50)

    assert path.read_bytes()[:8] == PNG_SIGNATURE
    assert matplotlib.image.imread(str(path)).shape[:2] == (200, 400)
    (axes,) = figure.axes
    traces = [line for line in axes.get_lines() if line.get_label().startswith("position")]
    assert [line.get_label() for line in traces] == ["position 0", "position 1", "position 2"]
    for line, row in zip(traces, codes):
        np.testing.assert_array_equal(line.get_ydata(), row)
    (marker,) = [line for line in axes.get_lines() if line.get_label() == "trigger"]
    assert list(marker.get_xdata()) == [120, 120]
    assert (axes.get_xlabel(), axes.get_ylabel()) == ("scan", "code")


def test_plot_of_an_acquisition(tmp_path):
    sim.unit_signal_set(0, 0, sim.Signal.SINE, amplitude_v=8.0, frequency_hz=100.0)
    with korvex.open(0, simulated=True) as unit:
        codes = unit.acquire([0], trigger_mode=TriggerMode.RISING, trigger_level=2048,
                             interval_us=50, pretrigger_count=50, sample_count=400)
    korvex.plot(codes, tmp_path / "sine.png", trigger_index=50)
    assert (tmp_path / "sine.png").read_bytes()[:8] == PNG_SIGNATURE
    # The rising trigger fired on the first scan above mid-scale.
    assert codes[0, 49] <= 2048 < codes[0, 50]


def test_plot_of_a_recording_is_in_volts_against_seconds_with_its_names(unit):
    sim.unit_trigger_pulse(0, 300, 1)
    recording = unit.acquire([4, 9], ranges=[3, 8], trigger_mode=TriggerMode.EXTERNAL,
                             interval_us=100, pretrigger_count=20, sample_count=200)
    figure = korvex.plot(recording)
    (axes,) = figure.axes
    traces = [line for line in axes.get_lines() if line.get_label() != "trigger"]
    assert [line.get_label() for line in traces] == ["ch4 (±1.25 V)", "ch9 (0 to 5 V)"]
    for line, volts in zip(traces, recording.volts):
        np.testing.assert_array_equal(line.get_xdata(), recording.times)
        np.testing.assert_array_equal(line.get_ydata(), volts)
    (marker,) = [line for line in axes.get_lines() if line.get_label() == "trigger"]
    assert list(marker.get_xdata()) == [0.0, 0.0]
    assert (axes.get_xlabel(), axes.get_ylabel()) == ("time from the trigger (s)", "volts (V)")
    assert axes.get_xlim() == pytest.approx((-0.002, 0.0179))
    low, high = axes.get_ylim()
    assert low < -1.25 and 5.0 < high < 5.1  # the ranges' spans

    # Codes when asked for, or when nothing says what they stand for; the
    # scan number without a time reference.
    codes_figure = korvex.plot(recording, volts=False)
    assert codes_figure.axes[0].get_ylabel() == "code"
    untimed = korvex.Recording(recording.codes, dict(recording.metadata, clock="external",
                                                     volts_at_code_0=None))
    (axes,) = korvex.plot(untimed).axes
    assert (axes.get_xlabel(), axes.get_ylabel()) == ("scan", "code")
    (marker,) = [line for line in axes.get_lines() if line.get_label() == "trigger"]
    assert list(marker.get_xdata()) == [20, 20]
    with pytest.raises(ValueError, match="no volts are known"):
        korvex.plot(untimed, volts=True)


def test_example_script_writes_a_png(tmp_path):
    output = tmp_path / "example.png"
    result = subprocess.run([sys.executable, str(EXAMPLE), str(output)], capture_output=True,
                            text=True, env=dict(os.environ), timeout=120)
    assert result.returncode == 0, result.stderr
    assert "1000 scans of 3 channels" in result.stdout
    assert output.read_bytes()[:8] == PNG_SIGNATURE
