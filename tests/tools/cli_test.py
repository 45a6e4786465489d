# SPDX-License-Identifier: MIT
"""The korvex tool, driven as a user drives it: the built binary against the
simulated units, checking what it prints, writes and exits with.

Run: python3 cli_test.py --korvex PATH/TO/korvex [unittest arguments]
"""

import argparse
import csv
import io
import json
import os
import pty
import random
import re
import resource
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

try:
    import h5py
except ImportError:  # the HDF5 cases skip
    h5py = None

KORVEX = None
SIM_LIBRARY = None  # libkorvex_sim, loaded through --library: simulated units without --sim

# The tool's list of metadata keys: every recording's keys in their order
# (a recorded stream's own ones, STREAM_KEYS, after them), and those of
# them known only at the end.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                       "recording", "recording_keys.json"), encoding="utf-8") as _keys:
    _KEYS = json.load(_keys)["keys"]
METADATA_KEYS = [key["name"] for key in _KEYS if not key["stream_only"]]
FINAL_KEYS = [key["name"] for key in _KEYS if key["final"] and not key["stream_only"]]
STREAM_KEYS = [key["name"] for key in _KEYS if key["stream_only"]]
STREAM_FINAL_KEYS = [key["name"] for key in _KEYS if key["final"] and key["stream_only"]]

# Short bus latency and no rate limit keep runs quick without letting the
# library's worker spin on a bus that answers in no time at all.
SIM = ["--sim", "--sim-bus-latency", "20", "--sim-bus-rate", "0"]


def run(*args, cwd=None, timeout=60, env=None):
    return subprocess.run([KORVEX, *args], cwd=cwd, capture_output=True, text=True,
                          timeout=timeout, env=env)


class CsvFile:
    """A CSV recording read with the csv module alone: the "# key: value"
    lines (a key's last line wins), the header and the rows."""

    def __init__(self, path=None, text=None):
        if text is None:
            with open(path, newline="", encoding="utf-8") as f:
                text = f.read()
        self.meta, self.comment_keys, lines = {}, [], []
        for line in text.splitlines(keepends=True):
            if line.startswith("# "):
                key, value = line[2:].rstrip("\n").split(": ", 1)
                self.meta[key] = json.loads(value)
                self.comment_keys.append(key)
            else:
                lines.append(line)
        rows = list(csv.reader(lines))
        self.header, self.body = rows[0], rows[1:]
        self.first_value = self.header.index("trigger") + 1

    def column(self, name, dtype=np.int64):
        i = self.header.index(name)
        return np.array([row[i] for row in self.body], dtype=dtype)

    def values(self, dtype=np.int64):
        return np.array([row[self.first_value:] for row in self.body], dtype=dtype)

    def marked(self):
        return list(np.flatnonzero(self.column("trigger")))


def read_csv(path):
    return CsvFile(path)


def codes_of(volts, v0, v4095):
    """Volts back to codes, as a check independent of the tool."""
    return np.rint((np.asarray(volts) - np.asarray(v0)) * 4095 / (np.asarray(v4095) - np.asarray(v0))
                   ).astype(np.int64)


def assert_counting(test, codes):
    """Rows of codes from the counting signal: word w = scan * positions +
    position reads as w mod 4096, so consecutive rows continue the count
    exactly when no scan is missing."""
    scans, positions = codes.shape
    first = int(codes[0, 0])
    expected = (first + np.arange(scans * positions).reshape(scans, positions)) % 4096
    mismatched = np.argwhere(codes != expected)
    test.assertEqual(len(mismatched), 0,
                     f"scan order broken first at row {mismatched[0][0] if len(mismatched) else -1}")


def wait_started(directory, output, timeout=30.0):
    """Waits for a run's FILE.partial: the tool has parsed its command line
    and loaded the library, which a sanitized build on a loaded machine may
    take seconds to do. A signal sent before that would find no handler."""
    partial = os.path.join(directory, output + ".partial")
    deadline = time.monotonic() + timeout
    while not os.path.exists(partial) and time.monotonic() < deadline:
        time.sleep(0.02)


# What a file written as the scans come says until it is closed.
NOT_CLOSED = "the recorder ended without closing the file"
FORMATS = ("csv", "npy", "bin", "h5")


def rows_on_disk(path, fmt, positions=4):
    """The whole rows a recording being written has on disk so far; None for
    h5, whose rows do not show from outside."""
    try:
        if fmt == "h5":
            return None
        if fmt == "csv":
            with open(path, "rb") as f:
                lines = f.read().split(b"\n")[:-1]
            return max(0, sum(1 for line in lines if not line.startswith(b"#")) - 1)
        return max(0, os.path.getsize(path) - (128 if fmt == "npy" else 0)) // (2 * positions)
    except FileNotFoundError:
        return 0


def read_recording(path, fmt, positions=4):
    """(codes (scans, positions), metadata) of a finished recording of any
    format, read without the tool: JSON types for the metadata."""
    if fmt == "csv":
        f = CsvFile(path)
        return f.values(), f.meta
    if fmt == "h5":
        with h5py.File(path, "r") as f:
            meta = {k: (v.tolist() if hasattr(v, "tolist") else v) for k, v in f.attrs.items()}
            meta["interrupted"] = bool(meta["interrupted"])
            return f["codes"][()].astype(np.int64), meta
    with open(path + ".json", encoding="utf-8") as f:
        meta = json.load(f)
    if fmt == "npy":
        return np.load(path).astype(np.int64), meta
    dtype = "<f8" if meta["values"] == "volts" else "<i2"
    return np.fromfile(path, dtype).reshape(-1, positions).astype(np.int64), meta


# A recorder is killed at a random moment this long (s) after its first
# scans reached the disk (h5: after its file appeared).
KILL_WINDOW = (0.3, 1.6)


def kill_at_random_moments(test, processes, partials, fmt, rate, rng, timeout=60.0):
    """SIGKILLs each recorder at its own random moment of KILL_WINDOW; per
    recorder, returns the rows seen on disk just before its kill (None for
    h5) and the rows it had taken by then, as its rate and run time say."""
    count = len(processes)
    delays = [rng.uniform(*KILL_WINDOW) for _ in range(count)]
    started, first, seen, expected = [None] * count, [0] * count, [None] * count, [None] * count
    deadline = time.monotonic() + timeout
    while None in expected and time.monotonic() < deadline:
        for i, (process, partial) in enumerate(zip(processes, partials)):
            if expected[i] is not None:
                continue
            test.assertIsNone(process.poll(), f"{partial}: the recorder ended by itself")
            exists = os.path.exists(partial)
            rows = rows_on_disk(partial, fmt) if exists else 0
            now = time.monotonic()
            if started[i] is None:
                if exists and (rows is None or rows > 0):
                    started[i], first[i] = now, rows or 0
            elif now - started[i] >= delays[i]:
                process.kill()
                seen[i], expected[i] = rows, first[i] + rate * (now - started[i])
        time.sleep(0.01)
    for process in processes:
        process.kill()
        process.communicate()
    test.assertNotIn(None, expected, "a recorder never wrote a scan")
    return seen, expected


def assert_recovered(test, partial, fmt, seen, expected, rate, positions=4):
    """`korvex recover` makes a whole file of what a killed recorder left:
    every scan it had on disk, exact, and at most about a second fewer than
    it had taken."""
    target = partial[:-len(".partial")]
    result = run("recover", partial)
    test.assertEqual(result.returncode, 0, result.stderr)
    test.assertFalse(os.path.exists(partial))
    codes, meta = read_recording(target, fmt, positions)
    if len(codes):  # an h5 file killed before its first flush after the start has none
        assert_counting(test, codes)
    if seen is not None:
        test.assertGreaterEqual(len(codes), seen)
    test.assertGreaterEqual(len(codes), expected - rate * 1.0, "more than a second of scans lost")
    test.assertEqual((meta["scans"], meta["interrupted"], meta["interrupted_by"]),
                     (len(codes), True, NOT_CLOSED))


def assert_kept(test, directory, result, name, fmt, reason):
    """After a write failure (`reason`): exit 8, the failure said, FILE.partial
    kept, whole where the format can be made whole on the spot, and recover
    makes FILE of it."""
    partial = os.path.join(directory, name + ".partial")
    test.assertEqual(result.returncode, 8, result.stderr)
    test.assertIn(reason, result.stderr)
    test.assertRegex(result.stderr, rf"kept .* in (\S*/)?{name}\.partial; .*"
                                    rf"`korvex recover (\S*/)?{name}\.partial`")
    if fmt == "npy":  # its shape set: numpy reads it as it is
        assert_counting(test, np.load(partial).astype(np.int64))
    if fmt in ("npy", "bin"):
        with open(partial + ".json", encoding="utf-8") as f:
            test.assertIn(reason, json.load(f)["interrupted_by"])
    recovered = run("recover", partial)
    test.assertEqual(recovered.returncode, 0, recovered.stderr)
    codes, meta = read_recording(os.path.join(directory, name), fmt)
    test.assertGreater(len(codes), 1000)
    assert_counting(test, codes)
    test.assertEqual((meta["scans"], meta["interrupted"]), (len(codes), True))
    # A csv at the limit has no room left for its keys after the rows.
    test.assertIn(NOT_CLOSED if fmt == "csv" else reason, meta["interrupted_by"])


def limited_file_size(size):
    """A preexec_fn: files of at most `size` bytes, a write beyond failing
    with EFBIG as a full disk fails with ENOSPC."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return apply


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def assert_no_partial(self):
        self.assertEqual([f for f in os.listdir(self.dir) if f.endswith(".partial")], [])


class HelpTest(unittest.TestCase):
    def test_help_of_tool_and_subcommands(self):
        cases = [
            ([], ["list", "info", "dio", "sample", "acquire", "--sim", "--verbose", "--version",
                  "Exit status"]),
            (["list"], ["unit", "--long"]),
            (["info"], ["--unit", "--raw"]),
            (["dio"], ["--write", "--read"]),
            (["sample"], ["--channel", "--range", "--count", "--every-ms"]),
            (["acquire"], ["--channels", "--interval-us", "--rate", "--external-clock", "--samples",
                           "--pretrigger", "--trigger", "--level", "--trigger-channel",
                           "--fire-after", "--continuous", "--duration", "--timeout", "--format",
                           "--output", "csv", "npy", ".partial", "130", "  9 ",
                           "Trigger modes:\n  software  ", "\n  external-alt  ", "\n  below  "]),
        ]
        for command, words in cases:
            with self.subTest(command=command):
                result = run(*command, "--help")
                self.assertEqual(result.returncode, 0, result.stderr)
                for word in words:
                    self.assertIn(word, result.stdout)

    def test_command_line_errors_exit_2_in_the_tools_own_words(self):
        cases = [
            (["frobnicate"], ("unknown command 'frobnicate'; the commands are list, ", " acquire")),
            (["aquire", "-c", "0:0"], ("unknown command 'aquire'; the commands are list, ",
                                       "(did you mean 'acquire'?)")),
            ([], "no command given; the commands are list"),
            (["acquire"], "--channels is required"),
            (["acquire", "-c", "0:0", "--bogus"], "the following argument was not expected: --bogus"),
            (["list", "--bogus"], "--bogus"),
            (["acquire", "-c", "0:0", "--trigger", "sideways"], "sideways"),
            (["acquire", "-c", "0:x"], "list position 0 is \"0:x\""),
            (["acquire", "-c", "0:0", "--rate", "0"], "--rate must be above 0"),
            (["acquire", "-c", "0:0", "--rate", "5", "--interval-us", "100"], "excludes"),
            (["acquire", "-c", "0:0", "--trigger", "rising", "--fire-after", "5"],
             "--fire-after needs --trigger software"),
            (["acquire", "-c", "0:0", "--level", "100"],
             "--level needs a level trigger: --trigger rising, falling, above or below\n"),
            (["acquire", "-c", "0:0", "--trigger", "external", "--level", "100"],
             "--level needs a level trigger"),
            (["acquire", "-c", "0:0", "--timeout", "0"], "--timeout must be above 0"),
            (["acquire", "-c", "0:0", "--timeout", "nan"], '--timeout: "nan" is not a finite'),
            (["acquire", "-c", "0:0", "--timeout", "1", "--fire-after", "1000"],
             "would fire after the --timeout"),
            (["sample", "--channel", "0", "--every-ms", "-1"], "--every-ms"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*SIM, *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertTrue(result.stderr.startswith("korvex: error: "), result.stderr)
                for fragment in (message,) if isinstance(message, str) else message:
                    self.assertIn(fragment, result.stderr)

    def test_earlier_spellings_of_the_time_options_still_work(self):
        cases = [(["sample", "--channel", "0", "--count", "2", "--every", "1"], 2),
                 (["acquire", "-c", "0:0", "--interval", "100", "--samples", "5",
                   "--no-header-comments"], 6)]
        for args, lines in cases:
            with self.subTest(args=args):
                result = run(*SIM, "--quiet", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(result.stdout.splitlines()), lines)


class ListTest(unittest.TestCase):
    def test_units_present(self):
        cases = [([], "0\n1\n"), (["--sim-units", "3,7,15"], "3\n7\n15\n"),
                 (["--sim-units", "4,200"], "4\n")]  # an ID above 15 is never a unit
        for extra, expected in cases:
            with self.subTest(extra=extra):
                result = run(*SIM, *extra, "list")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, expected)

    def test_none_present_says_why(self):
        cases = [(["--sim-units", "", "list"], "no unit found"),
                 (["--sim-units", "", "list", "--long"], "no unit found"),
                 (["info", "--unit", "5"], "no unit answered with this ID")]
        for args, reason in cases:
            with self.subTest(args=args):
                result = run(*SIM, *args)
                self.assertEqual(result.returncode, 4)
                self.assertEqual(result.stdout, "")
                self.assertIn(reason, result.stderr)

    def test_hardware_hint_names_the_usual_causes(self):
        # The hardware library on a machine without units (or without the
        # library at all): either way the tool says what to do.
        result = run("list")
        self.assertIn(result.returncode, (3, 4), result.stderr)
        if result.returncode == 4:
            for word in ("plugged", "permission", "WinUSB"):
                self.assertIn(word, result.stderr)


def info_units(text):
    """`info` output as {unit ID: {"interface", "calibration", "offsets",
    "gains", "block"}}."""
    units, unit = {}, None
    for line in text.splitlines():
        if line.startswith("unit "):
            unit = units.setdefault(int(line.split()[1]),
                                    {"offsets": [], "gains": [], "block": b""})
        elif line.startswith("  interface: "):
            unit["interface"] = line.split(": ", 1)[1]
        elif line.startswith("  calibration: "):
            unit["calibration"] = line.split(": ", 1)[1].split()[0]
        elif line.startswith("    ") and len(line.split()) == 17:
            unit["block"] += bytes.fromhex("".join(line.split()[1:]))
        elif len(line.split()) == 3 and line.split()[0].isdigit():
            _, offset, gain = line.split()
            unit["offsets"].append(int(offset))
            unit["gains"].append(float(gain))
    return units


class IdentityTest(unittest.TestCase):
    def test_info_of_every_unit_and_of_one(self):
        result = run(*SIM, "info")
        self.assertEqual(result.returncode, 0, result.stderr)
        units = info_units(result.stdout)
        self.assertEqual(sorted(units), [0, 1])
        self.assertEqual(units[0]["interface"], "sim:0")
        self.assertEqual(units[1]["interface"], "sim:1")
        unit = units[0]
        self.assertEqual(unit["calibration"], "block")
        # The simulated unit's block: zero word 0x400C, span 0x3F80 in range
        # setting 0; gains printed so that they read back exactly.
        self.assertEqual(unit["offsets"][0], 0x400C - 0x3F80)
        self.assertEqual(unit["offsets"][7], 0x400C)
        self.assertEqual(unit["gains"][0], 2048.0 / 0x3F80)
        self.assertEqual(unit["gains"][11], -4096.0 / 0x3F85)
        self.assertEqual(len(unit["gains"]), 14)
        self.assertEqual(unit["block"], b"")
        self.assertNotIn("warning", result.stderr)

        # list --long prints the same.
        self.assertEqual(run(*SIM, "list", "--long").stdout, result.stdout)

        one = run(*SIM, "info", "--unit", "1", "--raw")
        self.assertEqual(one.returncode, 0, one.stderr)
        block = info_units(one.stdout)[1]["block"]
        self.assertEqual(len(block), 128)
        self.assertEqual(block[:4], b"CAL\0")  # byte 3 reads 0 in the library's copy
        self.assertEqual(int.from_bytes(block[14:16], "little"), 0x400C)
        self.assertEqual(list(info_units(one.stdout)), [1])

    def test_defaults_in_use_are_warned_of(self):
        result = run(*SIM, "--sim-uncalibrated", "info", "-u", "0")
        self.assertEqual(result.returncode, 0, result.stderr)
        unit = info_units(result.stdout)[0]
        self.assertEqual(unit["calibration"], "defaults")
        self.assertEqual(unit["offsets"][:8], [0, 0, 0, 0, 0x8000, 0x8000, 0x8000, 0x4000])
        self.assertEqual(unit["gains"][4], -0.125)
        self.assertIn("korvex: warning: unit 0: its calibration block is not usable",
                      result.stderr)

    def test_version_names_tool_and_library(self):
        result = run("--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertRegex(lines[0], r"^korvex \d+\.\d+\.\d+$")
        version = lines[0].split()[1]
        self.assertIn(f"libkorvex_sim {version} (", result.stdout)

    def test_trace_lines_for_every_exchange(self):
        line = (r"korvex: trace: \d\d:\d\d:\d\d\.\d{6} unit 0 cmd 0x10 wrote 1/1 read 1/1 ok"
                r" \d+\.\d{3} ms")
        for extra, environment in (["-v"], None), (["--verbose"], None), ([], "debug"):
            with self.subTest(extra=extra, environment=environment):
                env = dict(os.environ)
                env.pop("KORVEX_LOG", None)
                if environment:
                    env["KORVEX_LOG"] = environment
                result = subprocess.run([KORVEX, *SIM, *extra, "dio", "--read"], env=env,
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, "0\n")  # the data stays on stdout alone
                self.assertRegex(result.stderr, line)
                self.assertRegex(result.stderr, r"trace: \S+ probe cmd 0xF0 ")
                self.assertRegex(result.stderr, r"trace: \S+ unit 0 cmd 0xB0 wrote 1/1 read 128/128")
        quiet = run(*SIM, "dio", "--read")
        self.assertNotIn("trace", quiet.stderr)

    def test_trace_of_an_acquisition_shows_the_workers_reads(self):
        with tempfile.TemporaryDirectory() as folder:
            result = run(*SIM, "-v", "acquire", "-c", "0:0", "--samples", "50", "-o", "t.csv",
                         cwd=folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r"unit 0 cmd 0x80 wrote 23/23 read 1/1 ok")
        self.assertRegex(result.stderr, r"unit 0 cmd 0x60 wrote 1/1 read 4/4 ok")
        self.assertRegex(result.stderr, r"unit 0 cmd 0xA0 wrote 4/4 read \d+/\d+ ok")


class ImmediateTest(unittest.TestCase):
    def test_dio(self):
        cases = [
            (["--sim-pio-input", "165", "dio", "--read"], 0, "165\n", None),
            (["--sim-pio-input", "7", "dio"], 0, "7\n", None),
            (["dio", "--write", "3"], 0, "", None),
            (["--sim-pio-input", "9", "dio", "--write", "2", "--read"], 0, "9\n", None),
            (["dio", "--write", "4"], 5, "", "argument out of range (status 8)"),
            (["dio", "--write", "-1"], 5, "", "argument out of range"),
        ]
        for args, code, out, message in cases:
            with self.subTest(args=args):
                result = run(*SIM, *args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout, out)
                if message:
                    self.assertIn(message, result.stderr)

    def test_sample_converts_the_channel_in_its_range(self):
        # Range setting h has a full scale of 10, 5, 2.5, 1.25 V...: bipolar
        # ranges give 2048 + 2048 v / FS, ranges 7 to 13 give 4096 v / FS.
        cases = [(5.0, 0, 3072), (-5.0, 0, 1024), (2.5, 7, 1024), (1.25, 2, 3072), (0.0, 3, 2048)]
        for volts, rng, expected in cases:
            with self.subTest(volts=volts, range=rng):
                result = run(*SIM, "--sim-signal", f"11:dc:{volts}", "--codes", "sample",
                             "--channel", "11", "--range", str(rng), "--count", "3")
                self.assertEqual(result.returncode, 0, result.stderr)
                codes = [int(line) for line in result.stdout.splitlines()]
                self.assertEqual(len(codes), 3)
                for code in codes:
                    self.assertLessEqual(abs(code - expected), 2)

    def test_refused_and_missing_units(self):
        cases = [
            (["sample", "--channel", "16"], 5, "argument out of range"),
            (["sample", "--channel", "0", "--range", "14"], 5, "argument out of range"),
            (["sample", "--unit", "16", "--channel", "0"], 5, "unit ID above 15"),
            (["sample", "--unit", "5", "--channel", "0"], 4, "no unit answered with this ID"),
            (["dio", "--unit", "9"], 4, "no unit answered"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                result = run(*SIM, *args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")


# Four positions of the counting signal at 10000 scans per second, in codes.
COUNTING_LIST = [*SIM, "--sim-counter", "--codes", "acquire", "--channels", "0:0,3:1,3:5,9:2"]
COUNTING = [*COUNTING_LIST, "--interval-us", "100"]


class FormatsTest(TempDirTest):
    def test_csv_header_rows_and_codes(self):
        result = run(*COUNTING, "--samples", "300", "--pretrigger", "20", "-o", "out.csv",
                     cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        f = read_csv(self.path("out.csv"))
        self.assertEqual(f.header, ["scan", "time_s", "trigger", "ch0_r0 (±10 V) [code]",
                                    "ch3_r1 (±5 V) [code]", "ch3_r5 (±5 V) [code]",
                                    "ch9_r2 (±2.5 V) [code]"])
        self.assertEqual(len(f.body), 300)
        self.assertEqual(list(f.column("scan")), list(range(300)))
        self.assertEqual(f.marked(), [20])
        # 100 µs per scan, from the triggering scan on: exact decimals.
        self.assertEqual([row[1] for row in f.body[:3]], ["-0.002", "-0.0019", "-0.0018"])
        self.assertEqual(f.body[20][1], "0.0")
        assert_counting(self, f.values())
        self.assertIn("wrote 300 scans of 4 positions to out.csv", result.stderr)
        self.assert_no_partial()

    def test_binary_formats_match_the_counting_signal(self):
        for name, fmt in (("out.npy", []), ("out.bin", []), ("raw.dat", ["--format", "bin"]),
                          ("-", ["--format", "npy"])):
            with self.subTest(output=name, format=fmt):
                result = subprocess.run([KORVEX, *COUNTING, "--samples", "250", "-o", name, *fmt],
                                        cwd=self.dir, capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                if name == "-":
                    data = np.load(io.BytesIO(result.stdout))
                elif name.endswith(".npy"):
                    data = np.load(self.path(name))
                else:
                    data = np.fromfile(self.path(name), dtype="<i2").reshape(-1, 4)
                self.assertEqual(data.shape, (250, 4))
                if name.endswith(".npy") or name == "-":
                    self.assertEqual(data.dtype, np.dtype("<i2"))
                assert_counting(self, data.astype(np.int64))

    def test_csv_to_stdout(self):
        result = run(*COUNTING, "--samples", "10", "--quiet", "--no-header-comments")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 11)
        self.assertTrue(lines[0].startswith("scan,time_s,trigger,"))
        self.assertEqual(result.stderr, "")
        result = run(*COUNTING, "--samples", "10", "--quiet")
        f = CsvFile(text=result.stdout)
        self.assertEqual(len(f.body), 10)
        self.assertEqual(f.meta["scans"], 10)


class TriggerTest(TempDirTest):
    def test_triggered_run_has_exact_rows_and_mark_at_p(self):
        # Position 0 counts 0, 4, 8, ... (4 positions), so the triggering
        # scan's code is known for each mode.
        P, L = 100, 1000
        cases = [
            # rising through 2000: arms on the first examined scan (scan P,
            # code 400), fires on the first code above 2000, 2004.
            (["--trigger", "rising", "--level", "2000"], 2004),
            # falling through 3000 on position 2 (codes 2 above position 0):
            # arms above 3020, fires when the count wraps from 4094 to 2.
            (["--trigger", "falling", "--level", "3000", "--trigger-channel", "2"], 0),
            (["--trigger", "above", "--level", "1000"], 1004),
            # the unit's external input: a pulse at scan 700.
            (["--trigger", "external", "--sim-trigger-pulse", "700:3"], (700 * 4) % 4096),
            (["--trigger", "software"], (P * 4) % 4096),
        ]
        for extra, trigger_code in cases:
            with self.subTest(extra=extra):
                result = run(*COUNTING, "--samples", str(L), "--pretrigger", str(P), *extra,
                             "-o", "t.csv", cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                f = read_csv(self.path("t.csv"))
                self.assertEqual(len(f.body), L)
                self.assertEqual(f.marked(), [P])
                assert_counting(self, f.values())
                self.assertEqual(f.values()[P, 0], trigger_code)
                self.assertIn("the triggering scan is scan 100", result.stderr)

    def test_no_pretrigger_and_the_longest_one(self):
        # The triggering scan (code 2004) is at index P at both ends of the
        # history, however the batches fall.
        for P, L in ((0, 50), (49, 50), (1, 2)):
            with self.subTest(P=P, L=L):
                result = run(*COUNTING, "--samples", str(L), "--pretrigger", str(P),
                             "--trigger", "above", "--level", "2000", "-o", "t.csv", cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                f = read_csv(self.path("t.csv"))
                self.assertEqual(len(f.body), L)
                marked = f.marked()
                self.assertEqual(marked, [P])
                self.assertEqual(f.values()[marked[0], 0], 2004)
                self.assertIn(f"the triggering scan is scan {marked[0]}", result.stderr)
                self.assertEqual(f.meta["trigger_index"], P)
                assert_counting(self, f.values())


class RefusedTest(TempDirTest):
    def test_numbers_that_are_not_finite_are_refused_naming_the_option(self):
        # nan passes a range check (every comparison with it is false) and
        # would reach the clock or a ring size.
        cases = [
            (["acquire", "-c", "0:0", "--rate", "nan"], "--rate"),
            (["acquire", "-c", "0:0", "--duration", "inf"], "--duration"),
            (["acquire", "-c", "0:0", "--timeout", "-inf"], "--timeout"),
            (["publish", "-c", "0:0", "--metadata-every", "nan"], "--metadata-every"),
            (["publish", "-c", "0:0", "--block-ms", "nan"], "--block-ms"),
            (["scope", "-c", "0:0", "--window", "nan"], "--window"),
            (["--sim-clock-rate", "nan", "list"], "--sim-clock-rate"),
            (["--sim-signal", "0:sine:1:nan", "list"], "--sim-signal"),
        ]
        for args, option in cases:
            with self.subTest(args=args):
                result = run(*SIM, *args, cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(option, result.stderr)
                self.assertEqual(os.listdir(self.dir), [])

    def test_refused_settings_name_the_field(self):
        cases = [
            (["-c", ",".join(["0:0"] * 17)], "channel_count"),
            (["-c", "0:0,16:0"], "channel[1]"),
            (["-c", "0:0,1:14"], "range[1]"),
            (["-c", "0:0,1:-1"], "range[1]"),
            (["-c", "0:0", "--trigger", "rising", "--level", "4095"], "--level is 4095"),
            (["-c", "0:0", "--trigger", "below", "--level", "0"], "trigger_level"),
            (["-c", "0:0,1:0", "--trigger", "above", "--trigger-channel", "2"], "trigger_channel"),
            (["-c", "0:0,1:0,2:0,3:0", "--interval-us", "39"], "--interval-us is 39 µs"),
            (["-c", "0:0", "--rate", "200000"], "--rate is 200000 Hz"),
            (["-c", "0:0", "--interval-us", "16777216"], "interval_us"),
            (["-c", "0:0", "--pretrigger", "-1"], "pretrigger_count"),
            (["-c", "0:0", "--samples", "10000001"], "sample_count"),
            (["-c", "0:0", "--samples", "0"], "sample_count"),
            (["-c", "0:0", "--samples", "10", "--pretrigger", "10"], "pretrigger_count"),
            # a value too wide for its field is refused, not wrapped into range
            (["-c", "0:0,260:0"], "channel[1]"),
        ]
        for extra, field in cases:
            with self.subTest(extra=extra):
                result = run(*SIM, "acquire", *extra, "-o", "r.csv", cwd=self.dir)
                self.assertEqual(result.returncode, 5, result.stderr)
                self.assertIn("argument out of range (status 8)", result.stderr)
                self.assertIn(field, result.stderr)
                self.assertEqual(os.listdir(self.dir), [])

    def test_refusal_is_the_librarys_reason_with_the_option(self):
        cases = [
            (["-c", "0:0,1:14"], "the range of list position 1 in --channels is 14; accepted: 0"
                                 " to 13 (the library's range[1])"),
            # reported as given, not as the value the record could hold
            (["-c", "0:0,260:0"], "the channel of list position 1 in --channels is 260; accepted:"
                                  " 0 to 15 (the library's channel[1])"),
            (["-c", "0:0", "--samples", "10", "--pretrigger", "10"],
             "--pretrigger is 10; accepted: 0 to 9, less than --samples (10) (the library's"
             " pretrigger_count)"),
        ]
        for extra, reason in cases:
            with self.subTest(extra=extra):
                result = run(*SIM, "acquire", *extra, "-o", "r.csv", cwd=self.dir)
                self.assertEqual(result.returncode, 5, result.stderr)
                self.assertIn("argument out of range (status 8): " + reason, result.stderr)

    def test_limits_that_pass(self):
        # The neighbours of refused values start: the library decides.
        cases = [
            ["-c", "0:0,1:0,2:0,3:0", "--interval-us", "40"],
            ["-c", "0:0", "--trigger", "below", "--level", "4094"],
            ["-c", "0:0", "--trigger", "rising", "--level", "1", "--external-clock",
             "--interval-us", "0", "--sim-clock-rate", "20000"],
        ]
        for extra in cases:
            with self.subTest(extra=extra):
                result = run(*SIM, "--sim-counter", "acquire", *extra, "--samples", "20",
                             "-o", "ok.csv", cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(read_csv(self.path("ok.csv")).body), 20)


class ContinuousTest(TempDirTest):
    def test_continuous_run_delivers_more_than_the_ring_without_gaps(self):
        L, P = 2000, 50
        result = run(*COUNTING, "--samples", str(L), "--pretrigger", str(P), "--duration", "1.5",
                     "-o", "c.csv", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        f = read_csv(self.path("c.csv"))
        self.assertEqual(len(f.body), P + 15000)
        self.assertEqual(f.marked(), [P])
        assert_counting(self, f.values())

    def test_continuous_pretrigger_longer_than_two_seconds_runs(self):
        # 2.5 s of history at 10 kHz: the rings hold it and the scans of the
        # fetches beyond it, so the run neither ends early nor loses a scan.
        P = 25000
        result = run(*COUNTING, "--continuous", "--pretrigger", str(P), "--duration", "0.5",
                     "-o", "p.csv", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        f = read_csv(self.path("p.csv"))
        self.assertEqual(len(f.body), P + 5000)
        self.assertEqual(f.marked(), [P])
        assert_counting(self, f.values())
        # What the rings cannot hold with room for the fetches is refused,
        # naming the option.
        result = run(*COUNTING, "--continuous", "--pretrigger", "9999999", "-o", "q.csv", cwd=self.dir)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("--pretrigger 9999999", result.stderr)

    def test_overflow_is_reported_and_exits_7(self):
        # Two million scans per second over a bus of one megabyte per second:
        # the unit's sample memory overflows within the second.
        result = run("--sim", "--sim-bus-rate", "1000000", "--sim-clock-rate", "2000000",
                     "acquire", "-c", "0:0", "--external-clock", "--interval-us", "0",
                     "--samples", "300000", "-o", "o.bin", cwd=self.dir)
        self.assertEqual(result.returncode, 7, result.stderr)
        self.assertIn("overflowed", result.stderr)
        self.assertGreater(os.path.getsize(self.path("o.bin")), 0)
        with open(self.path("o.bin.json")) as f:
            self.assertIs(json.load(f)["overflow"], True)
        self.assert_no_partial()


# A table of one volt per code in every range: volts read back as codes.
VOLT_PER_CODE = "format = 1\nunit = \"test\"\n" + "".join(
    f"[[ranges]]\nrange = {r}\nname = \"r{r}\"\nvolts_at_code_0 = 0\nvolts_at_code_4095 = 4095\n"
    for r in range(14))

# Volts of the counting signal at 10000 scans per second, with the simulated table.
COUNTING_VOLTS = [*SIM, "--sim-counter", "acquire", "--channels", "0:0,3:1,3:5,9:2",
                  "--interval", "100"]


class VoltsTest(TempDirTest):
    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)
        return self.path(name)

    def config_env(self, text):
        env = dict(os.environ)
        env["KORVEX_CONFIG"] = self.write(f"config{len(os.listdir(self.dir))}.toml", text)
        return env

    def test_which_table_applies(self):
        # --ranges beats --sim's table; the config file names one per unit ID
        # (relative to its folder); without one the tool says so and gives codes.
        self.write("unit.toml", VOLT_PER_CODE)
        with_config = self.config_env('[units.0]\nranges = "unit.toml"\n')
        no_config = self.config_env("")
        sample = ["--sim-signal", "11:dc:5.0", "sample", "--channel", "11", "--range", "0"]
        cases = [
            ([*SIM, *sample], None, lambda out: abs(float(out.split()[0]) - 5.0) < 0.02, "V"),
            ([*SIM, "--ranges", self.path("unit.toml"), *sample], None,
             lambda out: abs(float(out.split()[0]) - 3072) <= 2, "V"),
            (["--library", SIM_LIBRARY, *sample], with_config,
             lambda out: abs(float(out.split()[0]) - 3072) <= 2, "V"),
            (["--library", SIM_LIBRARY, *sample], no_config,
             lambda out: abs(int(out) - 3072) <= 2, None),
            ([*SIM, "--codes", *sample], None, lambda out: abs(int(out) - 3072) <= 2, None),
        ]
        for args, env, check, unit in cases:
            with self.subTest(args=args, config=env is not None and env is with_config):
                result = run(*args, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(check(result.stdout.strip()), result.stdout)
                if unit:
                    self.assertTrue(result.stdout.strip().endswith(" V"), result.stdout)
                said = "no range table for unit 0" in result.stderr
                self.assertEqual(said, env is no_config, result.stderr)

    def test_awkward_range_names_survive_csv_and_json(self):
        # A comma, quotes and a backslash in a range's name: the CSV header
        # quotes the column, the metadata escapes the name.
        name = 'in "A", \\ 1'
        table = VOLT_PER_CODE.replace('name = "r0"', 'name = "in \\"A\\", \\\\ 1"')
        result = run(*SIM, "--sim-counter", "--ranges", self.write("odd.toml", table), "acquire",
                     "-c", "0:0", "--samples", "20", "-o", "odd.csv", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        f = read_csv(self.path("odd.csv"))
        self.assertEqual(f.header[3:], [f"ch0_r0 ({name}) [V]"])
        self.assertEqual(f.meta["range_names"], [name])
        self.assertEqual(f.meta["range_table"], self.path("odd.toml"))
        assert_counting(self, f.values(np.float64).astype(np.int64))  # one volt per code

    def test_bad_tables_and_volts_without_a_table(self):
        bad = self.write("bad.toml", "format = 1\n[[ranges]]\nrange = = 0\n")
        no_config = self.config_env("")
        cases = [
            ([*SIM, "--ranges", bad], None, ["bad.toml", "line 3"]),
            ([*SIM, "--ranges", self.path("absent.toml")], None, ["absent.toml"]),
            (["--library", SIM_LIBRARY], self.config_env('[units.0]\nranges = "bad.toml"\n'),
             ["bad.toml", "line 3"]),
            (["--library", SIM_LIBRARY, "--volts"], no_config, ["--volts needs a range table"]),
        ]
        for args, env, words in cases:
            with self.subTest(args=args):
                result = run(*args, "sample", "--channel", "0", env=env)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                for word in words:
                    self.assertIn(word, result.stderr)

    def test_level_in_volts(self):
        # 0 V in range 0 (±10 V) is code 2048: the same run as --level 2048.
        runs = {}
        for level in ("2048", "0V", "+0.0 V"):
            result = run(*COUNTING_VOLTS, "--samples", "200", "--pretrigger", "20", "--trigger",
                         "rising", "--level", level, "-o", f"l{len(runs)}.csv", cwd=self.dir)
            self.assertEqual(result.returncode, 0, result.stderr)
            f = read_csv(self.path(f"l{len(runs)}.csv"))
            runs[level] = (f.meta["trigger_level_code"], f.meta["trigger_level_volts"],
                           f.meta["trigger_position"], f.body[20][3])
        self.assertEqual(len(set(runs.values())), 1, runs)
        self.assertEqual(runs["0V"][:3], (2048, 0.0, 0))
        # A level the unit does not take is refused as a code is (5), in volts:
        # the codes it accepts, 1 to 4094, as volts of the watched range.
        cases = [
            (["--level", "12V"], 5, ["--level is 12.0 V", "range 0 (±10 V)",
                                     "accepted: -9.9951171875 V to 9.990234375 V"]),
            (["--level", "1.3V", "--trigger-channel", "1"], 5, ["range 3 (±1.25 V)"]),
            (["--level", "2.5V", "--trigger-channel", "2"], 5, ["--trigger-channel is 2"]),
            (["--level", "2.5mA"], 2, ["--level"]),
        ]
        for extra, code, words in cases:
            with self.subTest(extra=extra):
                result = run(*SIM, "acquire", "-c", "0:0,5:3", "--trigger", "above", *extra,
                             "-o", "x.csv", cwd=self.dir)
                self.assertEqual(result.returncode, code, result.stderr)
                for word in words:
                    self.assertIn(word, result.stderr)
        result = run("--library", SIM_LIBRARY, "acquire", "-c", "0:0", "--trigger", "above",
                     "--level", "1V", env=self.config_env(""))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("range table", result.stderr)


class MistakesTest(TempDirTest):
    """The mistakes a first day brings, each with what the tool must say
    (the option as typed, the values it takes in the option's units) and
    the exit status of its kind: 2 the command line, 5 a value the unit
    does not take, however it was given."""

    def test_each_mistake_says_what_it_is_with_the_status_of_its_kind(self):
        level = ["--trigger", "above", "--level"]
        cases = [
            # a channel where a list position is asked for
            (["-c", "4:0,5:3", "--trigger", "above", "--trigger-channel", "4"], 5,
             ["--trigger-channel is 4; accepted: 0 or 1 (a list position of --channels",
              "channel 4 is list position 0"]),
            (["-c", "4:0,5:3", "--trigger", "above", "--trigger-position", "4"], 5,
             ["--trigger-position is 4"]),
            # the same position refused alike with a level in volts and as a code
            (["-c", "0:0,1:0", *level, "2.5V", "--trigger-position", "2"], 5,
             ["--trigger-position is 2; accepted: 0 or 1"]),
            (["-c", "0:0,1:0", *level, "3000", "--trigger-position", "2"], 5,
             ["--trigger-position is 2; accepted: 0 or 1"]),
            (["-c", "0:0", "--trigger-channel", "0", "--trigger-position", "0"], 2, ["excludes"]),
            # a rate beyond the top rate of its positions, in Hz
            (["-c", "0:0,1:0", "--rate", "200000"], 5,
             ["--rate is 200000 Hz; accepted: 0.0596046 Hz to 50000 Hz with the internal clock"
              " and 2 list positions"]),
            (["-c", "0:0,1:0", "--rate", "200k"], 5, ["--rate is 200000 Hz"]),
            (["-c", "0:0,1:0,2:0,3:0", "--interval-us", "39"], 5,
             ["--interval-us is 39 µs; accepted: 40 µs to 16777215 µs"]),
            (["-c", "0:0,1:0", "--interval", "19"], 5, ["--interval is 19 µs; accepted: 20 µs"]),
            (["-c", "0:0", "--rate", "7000", "--exact-rate"], 5, ["--rate 7000 Hz cannot be kept"]),
            # the scans: named by their options, --samples too
            (["-c", "0:0", "--samples", "100", "--pretrigger", "100"], 5,
             ["--pretrigger is 100; accepted: 0 to 99, less than --samples (100)"]),
            (["-c", "0:0", "--samples", "0"], 5, ["--samples is 0; accepted: 1 to 10000000"]),
            # a level: modes by name, volts where volts were given
            (["-c", "0:0", "--trigger", "rising", "--level", "4095"], 5,
             ["--level is 4095; accepted: 1 to 4094 with --trigger rising, falling, above or"
              " below"]),
            (["-c", "0:0", "--trigger", "rising", "--level", "12V"], 5,
             ["--level is 12.0 V; accepted: -9.9951171875 V to 9.990234375 V in range 0 (±10 V)"
              " of list position 0 with --trigger rising"]),
            (["-c", "0:0", "--trigger", "rising", "--level", "-10V"], 5,
             ["--level is -10.0 V; accepted: -9.9951171875 V"]),
            (["-c", "0:0", "--level", "2048"], 2, ["--level needs a level trigger"]),
            (["-c", "0:0,1:14"], 5,
             ["the range of list position 1 in --channels is 14; accepted: 0 to 13"]),
            (["-c", ",".join(["0:0"] * 17)], 5,
             ["the number of list positions in --channels is 17; accepted: 1 to 16"]),
            # numbers with units: a wrong suffix, a fraction of a whole unit
            (["-c", "0:0", "--rate", "5kz"], 2, ['--rate: "5kz"', "5kHz"]),
            (["-c", "0:0", "--rate", "1m"], 2, ['--rate: "1m"']),
            (["-c", "0:0", "--duration", "2 minutes"], 2, ['--duration: "2 minutes"', "2min"]),
            (["-c", "0:0", "--timeout", "5 sec"], 2, ["--timeout"]),
            (["-c", "0:0", "--interval", "1.5"], 2, ['--interval: "1.5" is 1.5 µs, not a whole']),
            (["-c", "0:0", "--fire-after", "1.5ms"], 2, ["--fire-after"]),
        ]
        for extra, code, words in cases:
            with self.subTest(extra=extra):
                result = run(*SIM, "acquire", *extra, "-o", "x.csv", cwd=self.dir)
                self.assertEqual(result.returncode, code, result.stderr)
                for word in words:
                    self.assertIn(word, result.stderr)
                self.assertNotIn("modes 4 to 7", result.stderr)
                self.assertNotIn("could not convert", result.stderr)
                self.assertEqual(os.listdir(self.dir), [])

    def test_other_commands_mistakes(self):
        cases = [
            (["sample", "--channel", "0", "--every", "2x"], 2, ['--every: "2x"']),
            (["sample", "--channel", "16"], 5, ["channels are 0 to 15"]),
            (["dio", "--write", "4"], 5, ["the port takes 0 to 3"]),
            (["dio", "--unit", "9"], 4, ["no unit answered"]),
            (["--sim-units", "", "list"], 4, ["no unit found"]),
            (["--sim-clock-rate", "5 parsecs", "list"], 2, ["--sim-clock-rate"]),
            (["ranges", "--ranges", "absent.toml"], 2, ["absent.toml"]),
            (["ranges", "--unit", "16"], 5, ["unit IDs are 0 to 15"]),
            (["sample", "--unit", "16", "--channel", "0"], 5, ["unit ID above 15"]),
            (["publish", "-c", "0:0", "--block-ms", "5 sec"], 2, ["--block-ms"]),
            (["scope", "-c", "0:0", "--window", "1 hour"], 2, ["--window"]),
        ]
        for args, code, words in cases:
            with self.subTest(args=args):
                result = run(*SIM, *args, cwd=self.dir)
                if "is not available" in result.stderr:
                    continue
                self.assertEqual(result.returncode, code, result.stderr)
                for word in words:
                    self.assertIn(word, result.stderr)


class UnitsTest(TempDirTest):
    def test_suffixed_numbers_give_the_plain_numbers_run(self):
        runs = {}
        for rate, duration in (("2000", "0.25"), ("2k", "250ms"), ("2kHz", "0.25s"),
                               ("2 kHz", "250 ms"), ("0.002MHz", "250000us")):
            result = run(*SIM, "--sim-counter", "--codes", "acquire", "-c", "0:0", "--rate", rate,
                         "--duration", duration, "-o", "u.csv", cwd=self.dir)
            self.assertEqual(result.returncode, 0, result.stderr)
            f = read_csv(self.path("u.csv"))
            runs[(rate, duration)] = (f.meta["interval_us"], len(f.body))
        self.assertEqual(set(runs.values()), {(500, 500)}, runs)
        levels = set()
        for level in ("0.5V", "500mV", "500 mV", "0.5 v"):
            result = run(*SIM, "--sim-counter", "acquire", "-c", "0:0", "--trigger", "rising",
                         "--level", level, "--samples", "5", "-o", "v.csv", cwd=self.dir)
            self.assertEqual(result.returncode, 0, result.stderr)
            levels.add(read_csv(self.path("v.csv")).meta["trigger_level_code"])
        self.assertEqual(levels, {2150}, levels)  # 2048 + 0.5 V / (20 V / 4096), rounded
        # a time option in milliseconds takes seconds, and one in µs milliseconds
        for args in (["sample", "--channel", "0", "--count", "2", "--every-ms", "0.01s"],
                     ["acquire", "-c", "0:0", "--interval-us", "1ms", "--samples", "2"]):
            with self.subTest(args=args):
                result = run(*SIM, "--quiet", *args, cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_ranges_lists_the_table_that_applies(self):
        result = run(*SIM, "ranges")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertIn("simulated", lines[0])
        self.assertEqual(len(lines), 2 + 14)
        self.assertEqual(lines[2].split(), ["0", "±10", "V", "-10.0", "V", "to", "9.9951171875",
                                            "V"])
        self.assertIn("3  ±1.25 V", result.stdout)
        table = os.path.join(self.dir, "t.toml")
        with open(table, "w", encoding="utf-8") as f:
            f.write(VOLT_PER_CODE)
        result = run("ranges", "--ranges", table)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("r13", result.stdout)
        self.assertIn("0.0 V to 4095.0 V", result.stdout)
        result = run("--library", SIM_LIBRARY, "ranges", "--unit", "3",
                     env={**os.environ, "KORVEX_CONFIG": os.path.join(self.dir, "none.toml")})
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("no range table for unit 3", result.stderr)

    def test_a_channel_without_a_range_is_said_to_take_range_0(self):
        args = [*SIM, "acquire", "-c", "4,5:3,6", "--samples", "2", "-o", "r.csv"]
        result = run(*args, cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("no range given for channel 4 (list position 0), 6 (list position 2), "
                      "so range 0 (±10 V) is used", result.stderr)
        self.assertEqual(read_csv(self.path("r.csv")).meta["ranges"], [0, 3, 0])
        quiet = run(*args[:1], "--quiet", *args[1:], cwd=self.dir)
        self.assertEqual(quiet.returncode, 0, quiet.stderr)
        self.assertNotIn("range", quiet.stderr)
        given = run(*SIM, "acquire", "-c", "4:0", "--samples", "2", "-o", "r.csv", cwd=self.dir)
        self.assertNotIn("no range given", given.stderr)


def assert_metadata(test, meta, **expected):
    """The keys every recording carries, and the values this run must have."""
    test.assertEqual(list(meta), METADATA_KEYS)
    test.assertEqual(meta["format_version"], 1)
    test.assertRegex(meta["start_time_utc"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$")
    test.assertTrue(meta["writer"].startswith("korvex "))
    test.assertIsInstance(meta["library_version"], str)
    test.assertEqual((meta["interface_name"], meta["calibration_source"]), ("sim:0", "block"))
    test.assertEqual(len(meta["calibration_offsets"]), 14)
    test.assertEqual(len(meta["calibration_gains"]), 14)
    for key, value in expected.items():
        test.assertEqual(meta[key], value, key)


class MetadataTest(TempDirTest):
    """Each format's metadata, read back by a reader that is not the tool's."""

    def acquire(self, name, *extra, args=COUNTING_VOLTS):
        result = run(*args, "--samples", "300", "--pretrigger", "40", "--trigger", "above",
                     "--level", "1000", *extra, "-o", name, cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.path(name)

    # What the four positions of COUNTING_VOLTS record in every format.
    EXPECTED = dict(unit_id=0, channels=[0, 3, 3, 9], ranges=[0, 1, 5, 2],
                    range_names=["±10 V", "±5 V", "±5 V", "±2.5 V"],
                    volts_at_code_0=[-10.0, -5.0, -5.0, -2.5], range_table="simulated",
                    clock="internal", interval_us=100, rate_hz=10000.0,
                    time_reference="seconds from the triggering scan", trigger_mode="above",
                    trigger_level_code=1000, trigger_position=0, pretrigger_count=40,
                    trigger_index=40, overflow=False, scans=300, interrupted=False,
                    interrupted_by=None)

    def test_csv_header_columns_and_final_keys(self):
        f = read_csv(self.acquire("m.csv"))
        assert_metadata(self, f.meta, values="volts", **self.EXPECTED)
        self.assertAlmostEqual(f.meta["trigger_level_volts"], -10 + 1000 * 20 / 4096)
        # Every key once in order, the final ones null there and again at the end.
        self.assertEqual(f.comment_keys, METADATA_KEYS + FINAL_KEYS)
        self.assertEqual(f.header[3:], ["ch0_r0 (±10 V) [V]", "ch3_r1 (±5 V) [V]",
                                        "ch3_r5 (±5 V) [V]", "ch9_r2 (±2.5 V) [V]"])
        volts = f.values(dtype=np.float64)
        assert_counting(self, codes_of(volts, f.meta["volts_at_code_0"], f.meta["volts_at_code_4095"]))
        # Whole microseconds divided once: the nearest double to each decimal.
        np.testing.assert_array_equal(f.column("time_s", np.float64),
                                      (np.arange(300) - 40) * 100 / 1e6)
        with open(self.path("m.csv"), encoding="utf-8") as raw:
            lines = raw.read().splitlines()
        self.assertEqual(lines[-5:], ["# trigger_index: 40", "# overflow: false", "# scans: 300",
                                      "# interrupted: false", "# interrupted_by: null"])
        # numpy reads it as the README does: comment lines skipped, the header as text.
        table = np.loadtxt(self.path("m.csv"), delimiter=",", comments="#", dtype=str,
                           encoding="utf-8")
        self.assertEqual(list(table[0]), f.header)
        np.testing.assert_array_equal(table[1:, 3:].astype(float), volts)

    def test_npy_and_bin_sidecars(self):
        for name, dtype in (("m.npy", None), ("m.bin", "<f8")):
            with self.subTest(name=name):
                path = self.acquire(name)
                with open(path + ".json", encoding="utf-8") as f:
                    meta = json.load(f)
                assert_metadata(self, meta, values="volts", **self.EXPECTED)
                data = np.load(path) if dtype is None else np.fromfile(path, dtype).reshape(-1, 4)
                self.assertEqual((data.shape, data.dtype), ((300, 4), np.dtype("<f8")))
                assert_counting(self, codes_of(data, meta["volts_at_code_0"],
                                               meta["volts_at_code_4095"]))
        path = self.acquire("c.npy", "--codes")
        with open(path + ".json", encoding="utf-8") as f:
            self.assertEqual(json.load(f)["values"], "codes")
        self.assertEqual(np.load(path).dtype, np.dtype("<i2"))

    def test_external_clock_has_no_time(self):
        f = read_csv(self.acquire("e.csv", "--external-clock", "--sim-clock-rate", "20000"))
        self.assertEqual(f.header[:2], ["scan", "trigger"])
        self.assertEqual((f.meta["clock"], f.meta["interval_us"], f.meta["rate_hz"]),
                         ("external", None, None))
        self.assertEqual(f.meta["time_reference"], "external clock: no time, scan index only")
        self.assertEqual(f.marked(), [40])

    def test_codes_without_a_table_and_no_comments(self):
        env = dict(os.environ, KORVEX_CONFIG=self.path("none.toml"))
        result = run("--library", SIM_LIBRARY, "--sim-counter", "acquire", "-c", "0:0,1:1",
                     "--samples", "50", "-o", "n.csv", cwd=self.dir, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        f = read_csv(self.path("n.csv"))
        self.assertEqual(f.header[3:], ["ch0_r0 [code]", "ch1_r1 [code]"])
        for key in ("range_names", "volts_at_code_0", "volts_at_code_4095", "range_table",
                    "trigger_level_code", "trigger_level_volts", "trigger_position"):
            self.assertIsNone(f.meta[key], key)
        self.assertEqual(f.meta["values"], "codes")
        assert_counting(self, f.values())
        with open(self.acquire("q.csv", "--no-header-comments"), encoding="utf-8") as raw:
            text = raw.read()
        self.assertNotIn("#", text)
        self.assertTrue(text.startswith("scan,time_s,trigger,ch0_r0 (±10 V) [V],"))

    @unittest.skipIf(h5py is None, "needs h5py (python3-h5py)")
    def test_hdf5_datasets_and_attributes(self):
        with h5py.File(self.acquire("m.h5"), "r") as f:
            meta = {key: f.attrs[key] for key in f.attrs}
            codes, volts = f["codes"], f["volts"]
            self.assertEqual((codes.dtype, codes.shape, codes.chunks), (np.dtype("<i2"), (300, 4), (1024, 4)))
            self.assertEqual((volts.dtype, volts.shape), (np.dtype("<f8"), (300, 4)))
            self.assertEqual((codes.compression, codes.compression_opts), ("gzip", 4))
            self.assertEqual(codes.maxshape, (None, 4))
            assert_counting(self, codes[()].astype(np.int64))
            np.testing.assert_array_equal(
                volts[()], meta["volts_at_code_0"] + codes[()] * (
                    (meta["volts_at_code_4095"] - meta["volts_at_code_0"]) / 4095))
        # h5py's types for the JSON ones; a null key has no attribute.
        # Only interrupted_by and a group's units are null in this run.
        self.assertEqual(list(meta), [k for k in METADATA_KEYS if k not in ("units", "interrupted_by")])
        self.assertIsInstance(meta["range_names"][0], str)
        self.assertEqual(meta["overflow"].dtype, np.uint8)
        self.assertEqual(meta["unit_id"].dtype, np.int64)
        as_json = {k: (v.tolist() if hasattr(v, "tolist") else v) for k, v in meta.items()}
        as_json["overflow"], as_json["interrupted"] = bool(meta["overflow"]), bool(meta["interrupted"])
        # A null key has no attribute: back in the table's order, as null.
        as_json = {k: as_json.get(k) for k in METADATA_KEYS}
        assert_metadata(self, as_json, values="codes+volts", **self.EXPECTED)
        if shutil.which("h5dump"):
            dump = subprocess.run(["h5dump", "-H", self.path("m.h5")], capture_output=True, text=True)
            self.assertEqual(dump.returncode, 0, dump.stderr)
            self.assertIn('DATASET "volts"', dump.stdout)

    @unittest.skipIf(h5py is None, "needs h5py (python3-h5py)")
    def test_hdf5_without_table_or_clock_leaves_null_keys_out(self):
        # No range table (simulated units without --sim, no config file) and
        # the external clock: only /codes, and no attribute for a null key.
        env = dict(os.environ, KORVEX_CONFIG=self.path("none.toml"))
        result = run("--library", SIM_LIBRARY, "--sim-counter", "--sim-clock-rate", "20000",
                     "acquire", "-c", "0:0,1:1", "--external-clock", "--samples", "100",
                     "-o", "x.h5", cwd=self.dir, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        with h5py.File(self.path("x.h5"), "r") as f:
            self.assertEqual(list(f), ["codes"])
            for key in ("interval_us", "rate_hz", "range_names", "volts_at_code_0", "range_table",
                        "trigger_level_code", "trigger_position"):
                self.assertNotIn(key, f.attrs)
            self.assertEqual((f.attrs["values"], f.attrs["clock"]), ("codes", "external"))
            assert_counting(self, f["codes"][()].astype(np.int64))


class TimingTest(TempDirTest):
    def test_rate_rounding_is_reported_or_refused(self):
        cases = [
            (["--rate", "7000"], 0, 143, "143 µs, 6993.0 Hz"),
            (["--rate", "8000"], 0, 125, None),  # exactly 125 µs: nothing to say
            (["--rate", "7000", "--exact-rate"], 5, None, "143 µs, 6993.0 Hz"),
            (["--rate", "8000", "--exact-rate"], 0, 125, None),
        ]
        for extra, code, interval, note in cases:
            with self.subTest(extra=extra):
                if os.path.exists(self.path("r.csv")):
                    os.remove(self.path("r.csv"))
                result = run(*COUNTING_VOLTS[:-2], *extra, "--samples", "20", "-o", "r.csv",
                             cwd=self.dir)
                self.assertEqual(result.returncode, code, result.stderr)
                if note:
                    self.assertIn(note, result.stderr)
                else:
                    self.assertNotIn("µs", result.stderr)
                if interval:
                    f = read_csv(self.path("r.csv"))
                    self.assertEqual(f.meta["interval_us"], interval)
                    self.assertEqual(f.meta["rate_hz"], 1e6 / interval)
                    self.assertEqual(float(f.body[1][1]), interval / 1e6)
                else:
                    self.assertFalse(os.path.exists(self.path("r.csv")))

    def test_duration_gives_exactly_its_scans(self):
        # P + round(S * rate) scans: the triggering scan is the first of the
        # round(S * rate), whatever the fetches and the trigger's moment.
        cases = [
            (["--rate", "7000", "--duration", "0.3"], 0, 2098),  # 0.3 * 6993.007 = 2097.9
            (["--interval", "100", "--duration", "0.25", "--trigger", "above", "--level", "3000"],
             500, 2500),
            (["--interval", "50", "--duration", "0.00005"], 3, 1),
            (["--interval", "200", "--duration", "1", "--samples", "1200"], 100, 5000),
        ]
        for extra, P, after in cases:
            with self.subTest(extra=extra):
                result = run(*SIM, "--sim-counter", "--codes", "acquire", "-c", "0:0,3:1",
                             "--pretrigger", str(P), *extra, "-o", "d.csv", cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                f = read_csv(self.path("d.csv"))
                self.assertEqual(len(f.body), P + after)
                self.assertEqual((f.meta["scans"], f.meta["trigger_index"]), (P + after, P))
                self.assertEqual(f.marked(), [P])
                assert_counting(self, f.values())

    def test_duration_refused(self):
        for extra, word in ((["--duration", "0"], "above 0"),
                            (["--duration", "1", "--external-clock"], "external clock")):
            with self.subTest(extra=extra):
                result = run(*SIM, "acquire", "-c", "0:0", *extra, "-o", "x.csv", cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(word, result.stderr)


@unittest.skipIf(h5py is None, "needs h5py (python3-h5py)")
class Hdf5RecordingTest(TempDirTest):
    def test_long_continuous_recording_keeps_every_scan(self):
        # 300000 scans at the top rate, 100000 scans per second, written to
        # HDF5 as they come (flushed on the way); every scan checked against
        # the counter.
        P, N = 1000, 300000
        result = run(*SIM, "--sim-counter", "acquire", "-c", "0:0", "--interval", "10",
                     "--pretrigger", str(P), "--duration", str(N * 10e-6), "-o", "long.h5",
                     cwd=self.dir, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        with h5py.File(self.path("long.h5"), "r") as f:
            codes = f["codes"][()].astype(np.int64)
            self.assertEqual(codes.shape, (P + N, 1))
            self.assertEqual((f.attrs["scans"], f.attrs["trigger_index"]), (P + N, P))
            assert_counting(self, codes)
            first_volts = f["volts"][0]
        self.assertAlmostEqual(first_volts[0], -10 + codes[0, 0] * 20 / 4096)
        self.assert_no_partial()

    def test_ctrl_c_closes_a_complete_file(self):
        process = subprocess.Popen([KORVEX, *COUNTING, "--continuous", "--pretrigger", "10",
                                    "-o", "i.h5"], cwd=self.dir, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        wait_started(self.dir, "i.h5")
        time.sleep(1.5)
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 130, stderr)
        with h5py.File(self.path("i.h5"), "r") as f:
            codes = f["codes"][()].astype(np.int64)
            self.assertGreater(len(codes), 5000)
            self.assertEqual(f.attrs["scans"], len(codes))
            self.assertEqual(f.attrs["interrupted"], 1)
            self.assertEqual(f.attrs["values"], "codes+volts")  # --codes: both datasets still
            assert_counting(self, codes)
        self.assert_no_partial()

    def test_stdout_and_devices_refused(self):
        result = run(*SIM, "acquire", "-c", "0:0", "--format", "h5")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("HDF5", result.stderr)
        # Renaming a finished file over a device would replace the device.
        result = run(*SIM, "acquire", "-c", "0:0", "--format", "h5", "-o", os.devnull)
        self.assertEqual(result.returncode, 8, result.stderr)
        self.assertIn("regular file", result.stderr)
        self.assertTrue(stat.S_ISCHR(os.stat(os.devnull).st_mode))


class InterruptTest(TempDirTest):
    def interrupt(self, extra, output):
        process = subprocess.Popen([KORVEX, *COUNTING, *extra, "-o", output], cwd=self.dir,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wait_started(self.dir, output)
        time.sleep(1.0)
        self.assertTrue(os.path.exists(self.path(output + ".partial")))
        self.assertFalse(os.path.exists(self.path(output)))
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=30)
        return process.returncode, stderr

    def test_ctrl_c_after_the_trigger_writes_a_shorter_correct_file(self):
        L, P = 200000, 30
        code, stderr = self.interrupt(["--samples", str(L), "--pretrigger", str(P)], "i.csv")
        self.assertEqual(code, 130, stderr)
        self.assertIn("interrupted", stderr)
        f = read_csv(self.path("i.csv"))
        self.assertGreater(len(f.body), P + 1000)
        self.assertLess(len(f.body), L)
        self.assertEqual(f.marked(), [P])
        assert_counting(self, f.values())
        self.assertEqual((f.meta["interrupted"], f.meta["scans"]), (True, len(f.body)))
        self.assert_no_partial()

    def test_ctrl_c_before_the_trigger_writes_the_rings(self):
        # An external trigger that never comes: the rings hold the newest
        # scans, which are written without a trigger mark.
        code, stderr = self.interrupt(["--samples", "3000", "--trigger", "external", "-f", "npy"],
                                      "w.npy")
        self.assertEqual(code, 130, stderr)
        self.assertIn("interrupted while waiting for the trigger: wrote 3000 scans", stderr)
        data = np.load(self.path("w.npy")).astype(np.int64)
        self.assertEqual(data.shape, (3000, 4))
        assert_counting(self, data)
        self.assert_no_partial()

    def test_ctrl_c_ends_every_long_running_command_with_130(self):
        # Also where Ctrl-C is the usual stop: a script tells a stopped run
        # from one that ended by itself.
        endpoint = "ipc://" + self.path("p.sock")
        cases = [
            ([*COUNTING, "--continuous", "-o", "c.csv"], None),
            ([*SIM, "publish", "-c", "0:0", "--bind", endpoint], "stderr"),
            ([*SIM, "scope", "-c", "0:0", "--http", "127.0.0.1:0"], "stdout"),
            ([*SIM, "sample", "--channel", "0", "--count", "1000", "--every-ms", "100"],
             "stdout"),
        ]
        for args, started in cases:
            with self.subTest(command=args[len(SIM)]):
                process = subprocess.Popen([KORVEX, *args], cwd=self.dir, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True)
                if started is None:
                    wait_started(self.dir, "c.csv")
                else:
                    line = getattr(process, started).readline()
                    if "is not available" in line:
                        process.communicate(timeout=30)
                        continue
                    self.assertTrue(line, "the command ended before it started")
                time.sleep(0.3)
                process.send_signal(signal.SIGINT)
                _, stderr = process.communicate(timeout=30)
                self.assertEqual(process.returncode, 130, stderr)

    def test_a_loss_is_told_over_the_stop(self):
        # The sample memory overflows within the second (as in ContinuousTest);
        # the Ctrl-C that ends the run later does not hide it.
        process = subprocess.Popen(
            [KORVEX, "--sim", "--sim-bus-rate", "1000000", "--sim-clock-rate", "2000000",
             "acquire", "-c", "0:0", "--external-clock", "--interval-us", "0", "--continuous",
             "--samples", "300000", "-o", "o.bin"], cwd=self.dir, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        wait_started(self.dir, "o.bin")
        time.sleep(1.5)
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 7, stderr)
        with open(self.path("o.bin.json")) as f:
            self.assertIs(json.load(f)["overflow"], True)

    def test_a_stop_says_what_the_run_was_waiting_for(self):
        # Scans in the rings tell a trigger that did not come from a clock
        # that never gave a scan; the message never blames the trigger for
        # a missing clock.
        cases = [
            (["--trigger", "external"], signal.SIGTERM, 143,
             "stopped by SIGTERM while waiting for the trigger: wrote 500 scans"),
            (["--external-clock"], signal.SIGINT, 130,
             "interrupted while waiting for the external clock's first scan: wrote 0 scans"),
            (["--external-clock", "--trigger", "rising"], signal.SIGINT, 130,
             "interrupted while waiting for the external clock's first scan"),
        ]
        for extra, sig, code, message in cases:
            with self.subTest(extra=extra, signal=sig):
                process = subprocess.Popen([KORVEX, *COUNTING, "--samples", "500", *extra,
                                            "-o", "s.csv"], cwd=self.dir, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True)
                wait_started(self.dir, "s.csv")
                time.sleep(0.4)
                process.send_signal(sig)
                _, stderr = process.communicate(timeout=30)
                self.assertEqual(process.returncode, code, stderr)
                self.assertIn(message, stderr)
                self.assertNotIn("did not fire", stderr)
                self.assertEqual(len(read_csv(self.path("s.csv")).body),
                                 0 if "clock" in message else 500)


class TimeoutTest(TempDirTest):
    def test_timeout_ends_a_wait_that_does_not_end(self):
        cases = [
            # a trigger that never comes, while the unit's clock fills the
            # rings: they are written, unmarked
            (["--trigger", "external"], "0.5 s (--timeout) passed while waiting for the trigger", 400),
            # an external clock that never ticks: not a trigger problem
            (["--external-clock"],
             "0.5 s (--timeout) passed while waiting for the external clock's first scan", 0),
        ]
        for extra, message, rows in cases:
            with self.subTest(extra=extra):
                started = time.monotonic()
                result = run(*COUNTING, "--samples", "400", *extra, "--timeout", "0.5",
                             "--quiet", "-o", "t.csv", cwd=self.dir)
                self.assertLess(time.monotonic() - started, 5)
                self.assertEqual(result.returncode, 9, result.stderr)
                self.assertTrue(result.stderr.startswith("korvex: error: timed out: "), result.stderr)
                self.assertIn(message, result.stderr)
                f = read_csv(self.path("t.csv"))
                self.assertEqual(len(f.body), rows)
                self.assertEqual((f.meta["scans"], f.meta["trigger_index"]), (rows, None))
                if rows:
                    self.assertEqual(f.marked(), [])
                    assert_counting(self, f.values())
                self.assert_no_partial()

    def test_timeout_counts_from_the_latest_scan_once_triggered(self):
        # A run far longer than its timeout is legal while the scans keep
        # coming; so is a trigger that comes well within it, and a clock
        # slower than the timeout (the wait is then three of its intervals).
        cases = [([*COUNTING, "--duration", "1.2", "--timeout", "0.3"], 2000),
                 ([*COUNTING, "--samples", "2000", "--trigger", "external",
                   "--sim-trigger-pulse", "1500", "--timeout", "1"], 2000),
                 ([*COUNTING_LIST, "--samples", "3", "--interval-us", "150000",
                   "--timeout", "0.05"], 3)]
        for args, rows in cases:
            with self.subTest(args=args):
                result = run(*args, "-o", "t.csv", cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("the triggering scan is scan 0", result.stderr)
                f = read_csv(self.path("t.csv"))
                self.assertGreaterEqual(len(f.body), rows)
                assert_counting(self, f.values())


class OutputTest(TempDirTest):
    def test_a_reader_that_closes_the_pipe_ends_the_run_quietly(self):
        # `korvex acquire ... | head -3`; the run would go on for minutes.
        for extra in (["--continuous"], ["--samples", "5000000"]):
            with self.subTest(extra=extra):
                process = subprocess.Popen([KORVEX, *COUNTING, *extra], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                lines = [process.stdout.readline() for _ in range(3)]
                self.assertTrue(lines[0].startswith(b"# format_version: 1"))
                process.stdout.close()
                _, stderr = process.communicate(timeout=10)
                self.assertEqual(process.returncode, 0, stderr)
                self.assertEqual(stderr, b"")

    @unittest.skipUnless(os.path.exists("/dev/full") and stat.S_ISCHR(os.stat("/dev/full").st_mode),
                         "no /dev/full")
    def test_a_closed_stdout_ends_every_command_quietly_with_0(self):
        # The reader is gone before the first write: the write fails at once
        # (EPIPE), where SIGPIPE used to end list and dio.
        cases = [["list"], ["list", "--long"], ["info"], ["ranges"], ["dio", "--read"],
                 ["sample", "--channel", "0", "--count", "100000"],
                 ["--sim-counter", "acquire", "-c", "0:0", "--continuous"], ["--help"]]
        for args in cases:
            with self.subTest(args=args):
                reader, writer = os.pipe()
                os.close(reader)
                process = subprocess.Popen([KORVEX, *SIM, *args], stdout=writer,
                                           stderr=subprocess.PIPE, text=True)
                os.close(writer)
                _, stderr = process.communicate(timeout=30)
                self.assertEqual(process.returncode, 0, stderr)
                self.assertEqual(stderr, "")

    def test_a_full_device_is_a_write_error_and_stays_a_device(self):
        cases = [([*COUNTING, "--samples", "2000", "-o", "/dev/full"], "/dev/full"),
                 ([*COUNTING, "--samples", "2000", "-f", "npy", "-o", "/dev/full"], "/dev/full"),
                 ([*COUNTING, "--samples", "2000"], "stdout"),
                 ([*SIM, "sample", "--channel", "0"], "stdout")]
        for args, name in cases:
            with self.subTest(args=args), open("/dev/full", "w") as full:
                result = subprocess.run([KORVEX, *args], stdout=full, stderr=subprocess.PIPE,
                                        text=True, timeout=60)
                self.assertEqual(result.returncode, 8, result.stderr)
                self.assertIn(f"{name}: No space left on device", result.stderr)
                self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))
                self.assertFalse(os.path.exists("/dev/full.partial"))

    def test_a_named_pipe_is_written_in_place(self):
        fifo = self.path("scans.fifo")
        os.mkfifo(fifo)
        # Opened without waiting for a writer, so a tool that writes
        # somewhere else fails the test instead of hanging it.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        process = subprocess.Popen([KORVEX, *COUNTING, "--samples", "300", "-o", fifo, "--quiet"],
                                   stderr=subprocess.PIPE, text=True)
        data = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            select.select([reader], [], [], 0.05)
            try:
                chunk = os.read(reader, 65536)
            except BlockingIOError:  # the tool has it open, nothing new yet
                chunk = None
            if chunk:
                data += chunk
            elif process.poll() is not None:
                break
        os.close(reader)
        _, stderr = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, stderr)
        f = CsvFile(text=data.decode())
        self.assertEqual((len(f.body), f.meta["scans"]), (300, 300))
        assert_counting(self, f.values())
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assert_no_partial()


def test_seed():
    """A seed for the random moments, given by KORVEX_TEST_SEED to replay a run."""
    return int(os.environ.get("KORVEX_TEST_SEED", time.time_ns() % 1000000))


class KillTest(TempDirTest):
    def test_a_killed_recorder_leaves_every_flushed_scan(self):
        # Ten recorders per format at once, each killed with SIGKILL at its
        # own moment: recover gives back every scan that was on disk.
        seed = test_seed()
        rng = random.Random(seed)
        for fmt in FORMATS:
            if fmt == "h5" and h5py is None:
                continue
            with self.subTest(format=fmt, seed=seed):
                names = [f"k{i}.{fmt}" for i in range(10)]
                processes = [subprocess.Popen([KORVEX, *COUNTING, "--continuous", "--samples", "50000",
                                               "--quiet", "-o", name], cwd=self.dir,
                                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                             for name in names]
                partials = [self.path(name + ".partial") for name in names]
                seen, expected = kill_at_random_moments(self, processes, partials, fmt, 10000, rng)
                for partial, rows, taken in zip(partials, seen, expected):
                    assert_recovered(self, partial, fmt, rows, taken, 10000)


class DiskFullTest(TempDirTest):
    # 25000 scans per second: the limits fill within a few seconds.
    RECORD = [*COUNTING_LIST, "--interval-us", "40", "--continuous", "--samples", "100000"]

    def test_a_write_failure_keeps_what_was_written(self):
        for fmt in FORMATS:
            if fmt == "h5" and h5py is None:
                continue
            with self.subTest(format=fmt):
                result = subprocess.run([KORVEX, *self.RECORD, "-o", f"f.{fmt}"], cwd=self.dir,
                                        capture_output=True, text=True, timeout=60,
                                        preexec_fn=limited_file_size(300000))
                assert_kept(self, self.dir, result, f"f.{fmt}", fmt, "File too large")

    def test_a_full_disk_keeps_what_was_written(self):
        # A tmpfs of 256 KiB of its own, mounted where the test may (a user
        # and mount namespace); each format fills it in turn.
        full = self.path("full")
        os.mkdir(full)
        if subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespace here to mount a small tmpfs in")
        script = ('mount -t tmpfs -o size=256k tmpfs "$1" || exit 99; shift; for fmt in csv npy bin h5; '
                  'do "$@" -o "$0/f.$fmt" 2> "$0/../f.$fmt.err"; echo $? >> "$0/../f.$fmt.err"; '
                  'cp "$0"/f.$fmt.* "$0/.."; rm -f "$0"/*; done')
        done = subprocess.run(["unshare", "-rm", "sh", "-c", script, full, full, KORVEX, *self.RECORD],
                              capture_output=True, text=True, timeout=120)
        if done.returncode == 99:
            self.skipTest("cannot mount a tmpfs here")
        for fmt in FORMATS:
            if fmt == "h5" and h5py is None:
                continue
            with self.subTest(format=fmt), open(self.path(f"f.{fmt}.err"), encoding="utf-8") as f:
                *lines, code = f.read().splitlines()
                stderr = "\n".join(lines).replace(full + "/", self.dir + "/")
                result = subprocess.CompletedProcess([], int(code), "", stderr)
                assert_kept(self, self.dir, result, f"f.{fmt}", fmt, "No space left on device")


class RecoverTest(TempDirTest):
    def acquire(self, name):
        result = run(*COUNTING, "--samples", "300", "-o", name, cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.path(name)

    def test_a_torn_last_row_is_cut(self):
        # A finished file cut 3 bytes into its row 200 (the keys after the
        # rows gone too), as a kill leaves one.
        for fmt, header, row in (("csv", None, None), ("npy", 128, 8), ("bin", 0, 8)):
            with self.subTest(format=fmt):
                path = self.acquire(f"t.{fmt}")
                if fmt == "csv":
                    with open(path, "rb") as f:
                        text = f.read()
                    at = text.index(b"\n200,") + 4
                else:
                    at = header + 200 * row + 3
                    os.rename(path + ".json", path + ".partial.json")
                with open(path, "r+b") as f:
                    f.truncate(at)
                os.rename(path, path + ".partial")
                result = run("recover", path + ".partial")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("recovered 200 scans", result.stderr)
                self.assertIn("a torn last row of 3 bytes was cut", result.stderr)
                codes, meta = read_recording(path, fmt)
                self.assertEqual(len(codes), 200)
                assert_counting(self, codes)
                self.assertEqual((meta["scans"], meta["interrupted"], meta["interrupted_by"]),
                                 (200, True, NOT_CLOSED))
                self.assertEqual(meta["trigger_index"], 0)

    def test_what_recover_refuses(self):
        path = self.acquire("r.csv")
        shutil.copy(path, path + ".partial")
        with open(self.path("junk.partial"), "wb") as f:
            f.write(b"\x00\x01 not a recording")
        # The file's own numbers never size its rows: a header claiming 2^32
        # positions (0 once cut to an int) once divided by zero.
        header = "{'descr': '<i2', 'fortran_order': False, 'shape': (0, 4294967296), }"
        with open(self.path("wide.npy.partial"), "wb") as f:
            f.write(b"\x93NUMPY\x01\x00\x76\x00" + header.ljust(117).encode() + b"\n" +
                    bytes(64))
        cases = [(["r.csv.partial"], 8, "r.csv exists: give --output"),
                 (["none.csv.partial"], 2, "no none.csv.partial"),
                 (["junk.partial"], 8, "is not a recording of korvex"),
                 (["wide.npy.partial"], 8, "no npy header to tell its rows by")]
        for args, code, message in cases:
            with self.subTest(args=args):
                result = run("recover", *args, cwd=self.dir)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
        # --output puts it elsewhere; a finished csv stays as it was.
        result = run("recover", "r.csv", "--output", "again.csv", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(path, "rb") as a, open(self.path("again.csv"), "rb") as b:
            self.assertEqual(a.read(), b.read())


class GroupTest(TempDirTest):
    """Several units on one shared clock and trigger line as one file."""

    UNITS = ["0", "1", "2", "3"]
    POSITIONS = 2  # per unit

    def group(self, output, *extra, sim=()):
        return run(*SIM, "--codes", "--sim-units", ",".join(self.UNITS), "--sim-line",
                   "--sim-counter", "--sim-clock-rate", "4000", "--sim-trigger-pulse", "50", *sim,
                   "acquire", "-u", ",".join(self.UNITS), "-c", "0:0,1:0", "--clock", "external",
                   "--trigger", "external", "--pretrigger", "10", *extra, "-o", output,
                   cwd=self.dir, timeout=90)

    def assert_aligned(self, codes):
        """Every unit's block is the same clock edge, row by row, and no
        row is missing."""
        blocks = codes.reshape(len(codes), len(self.UNITS), self.POSITIONS)
        for u in range(1, len(self.UNITS)):
            np.testing.assert_array_equal(blocks[:, u, :], blocks[:, 0, :], f"unit {u}")
        if len(codes):
            assert_counting(self, blocks[:, 0, :])

    def test_rows_aligned_across_four_units_in_every_format(self):
        for fmt in FORMATS:
            if fmt == "h5" and h5py is None:
                continue
            with self.subTest(fmt=fmt):
                result = self.group(f"g.{fmt}", "--samples", "400")
                self.assertEqual(result.returncode, 0, result.stderr)
                codes, meta = read_recording(self.path(f"g.{fmt}"), fmt,
                                             positions=len(self.UNITS) * self.POSITIONS)
                self.assertEqual(codes.shape, (400, 8))
                self.assert_aligned(codes)
                # The pulse is on edge 50 of the line: scan 50 of every unit,
                # at row P; its counter word is 50 * positions.
                self.assertEqual(meta["trigger_index"], 10)
                self.assertEqual(int(codes[10, 0]), 50 * self.POSITIONS)
                units = meta["units"]
                if isinstance(units, str):  # HDF5 holds the list as JSON
                    units = json.loads(units)
                self.assertEqual([u["unit_id"] for u in units], [0, 1, 2, 3])
                self.assertEqual(units[3]["positions"], ["u3.ch0", "u3.ch1"])
                self.assertEqual(len(units[1]["calibration_gains"]), 14)
                self.assertEqual(meta["channels"], [0, 1] * 4)
                if fmt == "csv":
                    f = read_csv(self.path("g.csv"))
                    self.assertEqual(f.marked(), [10])
                    self.assertTrue(f.header[f.first_value + 6].startswith("u3.ch0_r0"))

    def test_member_overflow_ends_the_group_with_it_named(self):
        # Unit 2's memory holds 32 scans: it overflows while the others go on.
        result = self.group("o.npy", "--continuous", "--timeout", "20",
                            sim=["--sim-memory", "2:64"])
        self.assertEqual(result.returncode, 7, result.stderr)
        self.assertIn("unit 2", result.stderr)
        codes, meta = read_recording(self.path("o.npy"), "npy", positions=8)
        self.assertTrue(meta["overflow"])
        self.assertEqual(meta["scans"], len(codes))
        self.assert_aligned(codes)

    def test_units_own_clocks_and_unshared_triggers_refused(self):
        cases = [(["--trigger", "external"], "--clock external"),
                 (["--clock", "internal", "--trigger", "external"], "--clock external"),
                 (["--external-clock", "--trigger", "software"], "--trigger external")]
        for options, named in cases:
            with self.subTest(options=options):
                result = run(*SIM, "acquire", "-u", "0,1", "-c", "0", *options, "-o", "x.csv",
                             cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(named, result.stderr)
                self.assertFalse(os.path.exists(self.path("x.csv")))
        result = run(*SIM, "acquire", "-u", "0,0", "-c", "0", "-o", "x.csv", cwd=self.dir)
        self.assertEqual(result.returncode, 2, result.stderr)


class ProgressTest(TempDirTest):
    def on_terminal(self, args, data_to_terminal):
        """Runs the tool with stderr (and, when asked, stdout) on a pseudo
        terminal; returns its exit status and what the terminal showed."""
        master, slave = pty.openpty()
        process = subprocess.Popen([KORVEX, *args], cwd=self.dir, stderr=slave,
                                   stdout=slave if data_to_terminal else subprocess.DEVNULL)
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal's last writer has gone
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        return process.wait(timeout=30), shown.decode()

    def test_no_progress_line_among_data_on_the_terminal(self):
        code, shown = self.on_terminal([*COUNTING, "--samples", "3000"], data_to_terminal=True)
        self.assertEqual(code, 0, shown[-2000:])
        self.assertIn("scan,time_s,trigger,", shown)
        self.assertIn("wrote 3000 scans", shown)
        for word in ("waiting for", "triggered ", "scans/s"):
            at = shown.find(word)
            self.assertEqual(at, -1, f"{word!r} among the data: {shown[max(at - 200, 0):at + 200]!r}")

    def test_progress_rate_is_smoothed_and_counts_stay_within_the_run(self):
        # The first fetch after the trigger brings 5000 scans of history at
        # once: the rate shown must stay near the 10000 scans/s of the run,
        # and the count within the 5000 + 15000 scans that --duration 1.5 takes.
        code, shown = self.on_terminal([*COUNTING, "--samples", "20000", "--pretrigger", "5000",
                                        "--duration", "1.5", "-o", "p.csv"], data_to_terminal=False)
        self.assertEqual(code, 0, shown[-2000:])
        rates = [int(r) for r in re.findall(r"(\d+) scans/s", shown)]
        self.assertGreater(len(rates), 0, shown)
        self.assertLess(max(rates), 20000, shown)
        counts = [(int(a), int(b)) for a, b in re.findall(r"(\d+) of (\d+) scans", shown)]
        self.assertGreater(len(counts), 0, shown)
        self.assertEqual({total for _, total in counts}, {20000})
        self.assertLessEqual(max(done for done, _ in counts), 20000)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvex", required=True)
    parser.add_argument("--sim-library", required=True)
    args, rest = parser.parse_known_args()
    KORVEX = os.path.abspath(args.korvex)
    SIM_LIBRARY = os.path.abspath(args.sim_library)
    unittest.main(argv=[sys.argv[0], *rest])
