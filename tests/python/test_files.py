# SPDX-License-Identifier: MIT
"""Recordings in files: each format round-trips through korvex.save and
korvex.load, and each is read back by a reader that knows nothing of korvex
(the csv module, numpy with json, h5py) as the file layout says."""

import csv
import json

import h5py
import numpy as np
import pytest

import korvex
from korvex import TriggerMode, sim

KEYS = [key for key, _ in korvex.METADATA_KEYS]
H5_TYPES = {"int": np.int64, "float": np.float64, "bool": np.uint8}


@pytest.fixture
def recording(unit):
    """Three positions of the counting signal (codes run through 0..4095)
    in ranges of both polarities, rising trigger on position 1."""
    return unit.acquire([0, 5, 9], ranges=[0, 3, 8], trigger_mode=TriggerMode.RISING,
                        trigger_level=1000, trigger_channel=1, interval_us=40,
                        pretrigger_count=300, sample_count=1500)


def expected_metadata(recording, values):
    metadata = dict(recording.metadata)
    metadata.update(values=values, scans=recording.scans)
    return metadata


FORMATS = [("csv", "volts"), ("csv", "codes"), ("npy", "volts"), ("npy", "codes"),
           ("bin", "volts"), ("bin", "codes"), ("h5", "volts"), ("h5", "codes")]


@pytest.mark.parametrize("extension, values", FORMATS)
def test_save_and_load_give_the_recording_back(tmp_path, recording, extension, values):
    path = tmp_path / f"run.{extension}"
    korvex.save(path, recording, values=values)
    loaded = korvex.load(path)
    np.testing.assert_array_equal(loaded.codes, recording.codes)
    assert loaded.codes.dtype == np.int16
    # HDF5 carries the volts beside the codes whenever they are known.
    file_values = "codes+volts" if extension == "h5" else values
    if file_values == "codes":
        assert loaded.volts is None
    else:
        np.testing.assert_array_equal(loaded.volts, recording.volts)
    np.testing.assert_array_equal(loaded.times, recording.times)
    assert loaded.trigger_index == 300
    assert loaded.metadata == expected_metadata(recording, file_values)


def test_csv_reads_with_the_csv_module(tmp_path, recording):
    path = tmp_path / "run.csv"
    korvex.save(path, recording)
    with open(path, encoding="utf-8", newline="") as file:
        lines = file.read().splitlines()
    comments = [line for line in lines if line.startswith("#")]
    assert lines[: len(comments)] == comments  # the header comes first
    metadata = {}
    for line in comments:
        key, _, value = line[2:].partition(": ")
        metadata[key] = json.loads(value)
    assert list(metadata) == KEYS
    assert metadata == expected_metadata(recording, "volts")

    rows = list(csv.reader(lines[len(comments):]))
    assert rows[0] == ["scan", "time_s", "trigger", "ch0_r0 (±10 V) [V]", "ch5_r3 (±1.25 V) [V]",
                       "ch9_r8 (0 to 5 V) [V]"]
    body = np.array(rows[1:], dtype=np.float64)
    assert body.shape == (1500, 6)
    np.testing.assert_array_equal(body[:, 0], np.arange(1500))
    np.testing.assert_allclose(body[:, 1], (np.arange(1500) - 300) * 40e-6, rtol=0, atol=1e-12)
    assert np.flatnonzero(body[:, 2]).tolist() == [300]
    np.testing.assert_array_equal(body[:, 3:], recording.volts.T)
    # The rising trigger on position 1 at code 1000: the first scan above it.
    assert body[299, 4] <= metadata["trigger_level_volts"] < body[300, 4]


@pytest.mark.parametrize("extension", ["npy", "bin"])
def test_arrays_read_with_numpy_and_the_json_sidecar(tmp_path, recording, extension):
    path = tmp_path / f"run.{extension}"
    korvex.save(path, recording, values="codes")
    with open(tmp_path / f"run.{extension}.json", encoding="utf-8") as file:
        metadata = json.load(file)
    assert list(metadata) == KEYS
    assert metadata == expected_metadata(recording, "codes")
    if extension == "npy":
        array = np.load(path)
    else:
        array = np.fromfile(path, dtype="<i2").reshape(-1, len(metadata["channels"]))
    assert array.dtype == np.dtype("<i2") and array.shape == (1500, 3)
    np.testing.assert_array_equal(array, recording.codes.T)

    korvex.save(path, recording)  # volts: float64, same layout
    array = np.load(path) if extension == "npy" else np.fromfile(path, "<f8").reshape(-1, 3)
    np.testing.assert_array_equal(array, recording.volts.T)
    assert json.loads((tmp_path / f"run.{extension}.json").read_text())["values"] == "volts"


def test_hdf5_reads_with_h5py(tmp_path, recording):
    path = tmp_path / "run.h5"
    korvex.save(path, recording)
    with h5py.File(path, "r") as file:
        assert set(file) == {"codes", "volts"}
        for name, dtype in (("codes", np.int16), ("volts", np.float64)):
            dataset = file[name]
            assert (dataset.dtype, dataset.shape) == (dtype, (1500, 3))
            assert (dataset.chunks, dataset.maxshape) == ((1024, 3), (None, 3))
            assert (dataset.compression, dataset.compression_opts) == ("gzip", 4)
        np.testing.assert_array_equal(file["codes"][...], recording.codes.T)
        np.testing.assert_array_equal(file["volts"][...], recording.volts.T)
        attributes = dict(file.attrs)
        for key in ("writer", "range_names"):  # strings: variable-length UTF-8
            string = h5py.check_string_dtype(file.attrs.get_id(key).dtype)
            assert (string.encoding, string.length) == ("utf-8", None)
    expected = expected_metadata(recording, "codes+volts")
    assert set(attributes) == {key for key, value in expected.items() if value is not None}
    for key, kind in korvex.METADATA_KEYS:
        if key not in attributes:
            continue
        value = attributes[key]
        if kind == "str":
            assert isinstance(value, str) and value == expected[key]
        elif kind == "str[]":
            assert value.ndim == 1
            assert [v.decode() if isinstance(v, bytes) else v for v in value] == expected[key]
        elif kind.endswith("[]"):
            assert value.ndim == 1 and value.dtype == H5_TYPES[kind[:-2]]
            assert value.tolist() == expected[key]
        else:
            assert value.dtype == H5_TYPES[kind] and value == expected[key], key
    assert attributes["overflow"] == 0 and attributes["range_names"][1] == "±1.25 V"


def test_untriggered_csv_has_no_times(tmp_path, unit):
    with pytest.raises(korvex.AcquisitionTimeoutError) as caught:
        unit.acquire([1], trigger_mode=TriggerMode.EXTERNAL, interval_us=100, sample_count=30,
                     trigger_timeout=0.05)
    path = tmp_path / "untriggered.csv"
    korvex.save(path, caught.value.recording)
    rows = [line.split(",") for line in path.read_text().splitlines()
            if not line.startswith("#")]
    assert rows[0][:3] == ["scan", "time_s", "trigger"] and len(rows) == 31
    assert {row[1] for row in rows[1:]} == {"nan"} and {row[2] for row in rows[1:]} == {"0"}
    loaded = korvex.load(path)
    assert loaded.times is None and loaded.trigger_index is None
    np.testing.assert_array_equal(loaded.codes, caught.value.recording.codes)


def test_external_clock_files_have_no_time(tmp_path, unit):
    sim.unit_clock_rate_set(0, 20000)
    recording = unit.acquire([2], clock_source=korvex.ClockSource.EXTERNAL, interval_us=100,
                             sample_count=200)
    assert recording.times is None
    path = tmp_path / "ext.csv"
    korvex.save(path, recording)
    lines = [line for line in path.read_text().splitlines() if not line.startswith("#")]
    assert lines[0] == "scan,trigger,ch2_r0 (±10 V) [V]"
    loaded = korvex.load(path)
    assert loaded.times is None
    assert loaded.metadata["time_reference"] == "external clock: no time, scan index only"
    np.testing.assert_array_equal(loaded.codes, recording.codes)


# A CSV as a writer that runs while scans come writes it: the final keys
# after the last row, repeating those of the header.
STREAMED_CSV = """\
# format_version: 1
# channels: [4, 6]
# ranges: [1, 9]
# volts_at_code_0: [-5.0, 0.0]
# volts_at_code_4095: [4.99755859375, 2.4993896484375]
# values: "volts"
# clock: "internal"
# interval_us: 500
# trigger_index: null
# scans: null
scan,time_s,trigger,ch4_r1 (±5 V) [V],ch6_r9 (0 to 2.5 V) [V]
0,-0.0005,0,0.0,1.25
1,0,1,-5.0,2.4993896484375
2,0.0005,0,4.99755859375,0.0
# scans: 3
# trigger_index: 1
# interrupted: true
"""


def test_loads_a_file_with_keys_after_the_rows(tmp_path):
    path = tmp_path / "streamed.csv"
    path.write_text(STREAMED_CSV, encoding="utf-8")
    loaded = korvex.load(path)
    np.testing.assert_array_equal(loaded.codes, [[2048, 0, 4095], [2048, 4095, 0]])
    assert (loaded.trigger_index, loaded.metadata["scans"]) == (1, 3)
    assert loaded.metadata["interrupted"] is True
    np.testing.assert_array_equal(loaded.times, [-0.0005, 0.0, 0.0005])


def test_loads_a_file_without_header_comments(tmp_path):
    path = tmp_path / "bare.csv"
    path.write_text("scan,time_s,trigger,ch0_r0 (±10 V) [code]\n0,-0.001,0,17\n1,0.0,1,4000\n",
                    encoding="utf-8")
    loaded = korvex.load(path)
    np.testing.assert_array_equal(loaded.codes, [[17, 4000]])
    assert loaded.volts is None and loaded.trigger_index == 1
    np.testing.assert_array_equal(loaded.times, [-0.001, 0.0])

    # Volts without their spans: the range table, with the ranges the
    # column names give, recovers the codes.
    path.write_text("scan,trigger,ch3_r7 (0 to 10 V) [V],ch2_r1 (±5 V) [V]\n"
                    "0,1,0.0,-5.0\n1,0,9.99755859375,0.0\n", encoding="utf-8")
    with pytest.raises(ValueError, match="ranges=TABLE"):
        korvex.load(path)
    loaded = korvex.load(path, ranges=korvex.RangeTable.simulated())
    np.testing.assert_array_equal(loaded.codes, [[0, 4095], [0, 2048]])
    assert (loaded.metadata["channels"], loaded.metadata["ranges"]) == ([3, 2], [7, 1])
    assert loaded.times is None


def test_save_and_load_refuse_what_they_cannot_do(tmp_path, recording, unit):
    with pytest.raises(ValueError, match="cannot tell the format"):
        korvex.save(tmp_path / "run.txt", recording)
    codes_only = unit.acquire([0], interval_us=100, sample_count=10, volts=False)
    with pytest.raises(ValueError, match="no volts"):
        korvex.save(tmp_path / "run.csv", codes_only, values="volts")
    korvex.save(tmp_path / "run.bin", recording)
    (tmp_path / "run.bin.json").unlink()
    with pytest.raises(ValueError, match="sidecar .*run.bin.json.* is missing"):
        korvex.load(tmp_path / "run.bin")


def test_awkward_range_names_survive_csv(tmp_path):
    # A comma, quotes and a backslash: the header quotes the column as CSV
    # does, the metadata escapes the name as JSON does.
    name = 'in "A", \\ 1'
    entries = "".join(f'[[ranges]]\nrange = {n}\nname = {json.dumps(name if n == 0 else "r")}\n'
                      f'volts_at_code_0 = 0\nvolts_at_code_4095 = 4095\n' for n in range(14))
    table = korvex.RangeTable.parse("format = 1\n" + entries)
    sim.unit_counter_set(0, True)
    with korvex.open(0, simulated=True, ranges=table) as unit:
        recording = unit.acquire([0], interval_us=100, sample_count=20)
    path = tmp_path / "odd.csv"
    korvex.save(path, recording)
    with open(path, encoding="utf-8", newline="") as file:
        rows = list(csv.reader(line for line in file if not line.startswith("#")))
    assert rows[0][3:] == [f"ch0_r0 ({name}) [V]"]
    loaded = korvex.load(path)
    assert loaded.metadata["range_names"] == [name]
    np.testing.assert_array_equal(loaded.volts, recording.codes.astype(np.float64))
