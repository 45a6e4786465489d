# SPDX-License-Identifier: MIT
"""korvex publish and record, and korvex.subscribe, over loopback: the
counting signal makes every scan checkable, so each subscriber's scans are
compared word by word with what the publisher sent.

Run: python3 stream_test.py --korvex PATH/TO/korvex [unittest arguments]
"""

import argparse
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bindings", "python"))
from korvex import stream  # noqa: E402

import cli_test  # noqa: E402  (beside this file: its scratch-folder test case)

KORVEX = None
SIM = ["--sim", "--sim-counter", "--sim-bus-latency", "20", "--sim-bus-rate", "0"]
POSITIONS = 4
CHANNELS = "0:0,1:0,2:0,3:0"
# A recorded stream's metadata keys in their order, and those known only at the end.
RECORD_KEYS = cli_test.METADATA_KEYS + cli_test.STREAM_KEYS
RECORD_FINAL_KEYS = cli_test.FINAL_KEYS + cli_test.STREAM_FINAL_KEYS


def free_endpoint():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"tcp://127.0.0.1:{s.getsockname()[1]}"


def counter(first_scan, scans, offset=0, positions=POSITIONS):
    """(scans, positions): word w = scan * positions + k reads w mod 4096,
    the scan counted from the unit's start: `offset` scans before the
    stream's first (those the unit sampled before the trigger fired)."""
    scan = np.arange(first_scan, first_scan + scans, dtype=np.int64) + offset
    return ((scan[:, None] * positions + np.arange(positions)) % 4096).astype(np.int16)


def offset_of(first_scan, codes):
    """The counter's offset for a stream whose scan `first_scan` reads
    `codes` (scans, positions)."""
    return (int(codes[0, 0]) // POSITIONS - first_scan) % 1024


def publisher(unit, endpoint, *extra, duration=2.0, rate=5000):
    return subprocess.Popen(
        [KORVEX, *SIM, "--sim-units", str(unit), "publish", "-u", str(unit), "-c", CHANNELS,
         "--rate", str(rate), "--duration", str(duration), "--bind", endpoint,
         "--metadata-every", "0.5", *extra],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def published_scans(stderr, unit):
    found = re.search(rf"^korvex: published (\d+) scans of unit {unit};", stderr, re.MULTILINE)
    if found:
        return int(found.group(1))
    raise AssertionError(f"no closing note for unit {unit} in:\n{stderr}")


def read_csv(path, with_marks=False):
    """The rows' codes (the columns after "trigger") and the metadata (the
    last occurrence of each key); with_marks: the rows' trigger column too."""
    metadata, rows, header = {}, [], None
    with open(path) as f:
        for line in f:
            if line.startswith("# "):
                key, value = line[2:].split(": ", 1)
                metadata[key] = json.loads(value)
            elif header is None:
                header = line.rstrip("\n").split(",")
            else:
                rows.append(line.rstrip("\n").split(","))
    mark = header.index("trigger")
    codes = np.array([[int(v) for v in row[mark + 1:]] for row in rows],
                     dtype=np.int64).reshape(-1, POSITIONS)
    if with_marks:
        return codes, metadata, [int(row[mark]) for row in rows]
    return codes, metadata


def read_h5(path):
    """/codes and the root attributes, `gaps` read back from its JSON."""
    import h5py

    with h5py.File(path, "r") as f:
        codes = f["codes"][:]
        metadata = {key: (value.tolist() if hasattr(value, "tolist") else value)
                    for key, value in f.attrs.items()}
    metadata["gaps"] = json.loads(metadata["gaps"])
    return codes, metadata


def finish(process, timeout=30):
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        raise AssertionError(f"{process.args} did not end in {timeout} s:\n{err}")
    return process.returncode, err


class Collector(threading.Thread):
    """A Python subscriber on a thread: keeps every block; `pause` seconds
    of sleep after the third block make it a slow one."""

    def __init__(self, endpoints, pause=0.0, timeout=5, **options):
        super().__init__(daemon=True)
        self.subscription = stream.subscribe(endpoints, timeout=timeout, warn=False, **options)
        self.pause = pause
        self.blocks = []
        self.error = None

    def run(self):
        try:
            for block in self.subscription:
                self.blocks.append(block)
                if len(self.blocks) == 3 and self.pause:
                    time.sleep(self.pause)
        except Exception as error:  # noqa: BLE001 - reported by the test
            self.error = error
        finally:
            self.subscription.close()

    def done(self, test, timeout=30):
        self.join(timeout)
        test.assertFalse(self.is_alive(), "subscriber did not end")
        test.assertIsNone(self.error)

    def scans_of(self, unit):
        """(first_scan, codes (scans, positions)) of each block of the unit."""
        return [(b.first_scan, b.codes.T) for b in self.blocks if b.unit_id == unit]


class TempDirTest(cli_test.TempDirTest):
    def assert_whole_stream(self, blocks, total, offset):
        """Blocks that hold scans 0 to total - 1 exactly once, in order."""
        self.assertTrue(blocks)
        self.assertEqual(blocks[0][0], 0)
        codes = np.concatenate([c for _, c in blocks])
        self.assertEqual(len(codes), total)
        np.testing.assert_array_equal(codes, counter(0, total, offset))


class FanOutTest(TempDirTest):
    def test_two_publishers_three_subscribers(self):
        endpoints = [free_endpoint(), free_endpoint()]
        recorder = subprocess.Popen(
            [KORVEX, "record", *[a for e in endpoints for a in ("--connect", e)],
             "-o", os.path.join(self.dir, "run.h5"), "--duration", "40"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        fast = Collector(endpoints)
        # Queues of a few messages and small socket buffers on both ends: it
        # falls behind by far more than they hold while it sleeps.
        slow = Collector(endpoints, pause=2.5, hwm=5, receive_buffer=4096)
        fast.start()
        slow.start()
        publishers = [publisher(unit, endpoint, "--wait-subscribers", "3", "--hwm", "50",
                                "--send-buffer", "32768", duration=3.5)
                      for unit, endpoint in enumerate(endpoints)]
        totals = {}
        for unit, p in enumerate(publishers):
            code, err = finish(p)
            self.assertEqual(code, 0, err)
            totals[unit] = published_scans(err, unit)
        code, err = finish(recorder)
        self.assertEqual(code, 0, err)
        fast.done(self)
        slow.done(self)

        lost_somewhere = False
        for unit, total in totals.items():
            with self.subTest(unit=unit):
                self.assertGreater(total, 5000)
                codes, metadata = read_h5(os.path.join(self.dir, f"run.unit{unit}.h5"))
                self.assertEqual(len(codes), total)
                offset = offset_of(0, codes)
                np.testing.assert_array_equal(codes, counter(0, total, offset))
                self.assertEqual((metadata["gaps"], metadata["scans_lost"], metadata["scans"],
                                  metadata["stream_first_scan"], metadata["unit_id"]),
                                 ([], 0, total, 0, unit))
                self.assertEqual(metadata["channels"], [0, 1, 2, 3])

                self.assert_whole_stream(fast.scans_of(unit), total, offset)
                self.assertEqual(fast.subscription.gaps, [])

                # The slow one: what it received and what it reports lost
                # tile the stream exactly, and what it received is right.
                self.assertTrue(slow.subscription.all_ended())
                pieces = [(first, len(codes)) for first, codes in slow.scans_of(unit)]
                pieces += [(g.first_scan, g.scans) for g in slow.subscription.gaps
                           if g.unit_id == unit]
                self.assertTrue(all(g.cause == "lost" and g.scans > 0
                                    for g in slow.subscription.gaps))
                pieces.sort()
                at = 0
                for first, count in pieces:
                    self.assertEqual(first, at)
                    at += count
                self.assertEqual(at, total)
                for first, codes in slow.scans_of(unit):
                    np.testing.assert_array_equal(codes, counter(first, len(codes), offset))
                lost_somewhere |= any(g.unit_id == unit for g in slow.subscription.gaps)
        self.assertTrue(lost_somewhere, "the slow subscriber lost nothing: the test proves nothing")


class LateJoinTest(TempDirTest):
    def test_late_subscriber_starts_at_the_next_metadata(self):
        endpoint = free_endpoint()
        p = publisher(0, endpoint, duration=2.5)
        time.sleep(1.0)
        late = Collector([endpoint])
        late.start()
        recorder = subprocess.Popen(
            [KORVEX, "record", "--connect", endpoint, "--topic", "korvex/unit/0",
             "-o", os.path.join(self.dir, "late.npy"), "--duration", "30"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        code, err = finish(p)
        self.assertEqual(code, 0, err)
        total = published_scans(err, 0)
        code, err = finish(recorder)
        self.assertEqual(code, 0, err)
        late.done(self)

        blocks = late.scans_of(0)
        first = blocks[0][0]
        self.assertGreater(first, 0)
        self.assertEqual(late.blocks[0].metadata["channels"], [0, 1, 2, 3])
        self.assertEqual(late.subscription.gaps, [])
        codes = np.concatenate([c for _, c in blocks])
        offset = offset_of(first, codes)
        np.testing.assert_array_equal(codes, counter(first, total - first, offset))

        codes = np.load(os.path.join(self.dir, "late.npy"))
        with open(os.path.join(self.dir, "late.npy.json")) as f:
            metadata = json.load(f)
        self.assertEqual(list(metadata), RECORD_KEYS)
        start = metadata["stream_first_scan"]
        self.assertGreater(start, 0)
        self.assertEqual((metadata["gaps"], metadata["scans"]), ([], total - start))
        np.testing.assert_array_equal(codes, counter(start, total - start, offset))


def read_csv_columns(path):
    """The header row, the rows as floats and the metadata (the last
    occurrence of each key)."""
    metadata, lines = {}, []
    with open(path) as f:
        for line in f:
            if line.startswith("# "):
                key, value = line[2:].split(": ", 1)
                metadata[key] = json.loads(value)
            else:
                lines.append(line.rstrip("\n"))
    rows = np.array([[float(v) for v in line.split(",")] for line in lines[1:]])
    return lines[0].split(","), rows, metadata


class EarlyAndLateRecorderTest(TempDirTest):
    def test_every_block_from_the_first_received_is_kept_with_its_time(self):
        # One recorder before the publisher (no --wait-subscribers), one
        # half a second in (in volts), one a second in: each keeps every
        # scan from its first block on, blocks before the next metadata
        # message included, and gives each row its time.
        endpoint = free_endpoint()
        names = ["early.csv", "volts.csv", "late.csv"]

        def recorder(name, *extra):
            return subprocess.Popen(
                [KORVEX, *extra, "record", "--connect", endpoint, "--topic", "korvex/unit/0",
                 "-o", os.path.join(self.dir, name), "--duration", "30"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        recorders = [recorder(names[0])]
        time.sleep(0.3)
        p = subprocess.Popen(
            [KORVEX, *SIM, "--sim-units", "0", "publish", "-u", "0", "-c", CHANNELS,
             "--rate", "5000", "--duration", "4", "--bind", endpoint, "--metadata-every", "3"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(0.5)
        recorders.append(recorder(names[1], "--volts"))
        time.sleep(0.5)
        recorders.append(recorder(names[2]))
        code, err = finish(p)
        self.assertEqual(code, 0, err)
        total = published_scans(err, 0)
        for name, r in zip(names, recorders):
            code, rerr = finish(r)
            self.assertEqual(code, 0, rerr)
            header, rows, metadata = read_csv_columns(os.path.join(self.dir, name))
            start = metadata["stream_first_scan"]
            with self.subTest(recorder=name):
                self.assertEqual(metadata["gaps"], [])
                self.assertEqual(len(rows), total - start)
                # The triggering scan is the stream's scan 0 (software).
                np.testing.assert_allclose(rows[:, 1], (start + np.arange(len(rows))) / 5000,
                                           rtol=0, atol=1e-9)
                values = rows[:, 3:]
                if name == "volts.csv":
                    self.assertEqual(metadata["values"], "volts")
                    self.assertTrue(all(h.endswith("[V]") for h in header[3:]), header)
                    low = np.array(metadata["volts_at_code_0"])
                    high = np.array(metadata["volts_at_code_4095"])
                    values = np.rint((values - low) / (high - low) * 4095)
                expected = counter(start, total - start, offset_of(start, values.astype(int)))
                np.testing.assert_array_equal(values, expected)
        # Blocks came before the metadata message three seconds in (a second
        # after the recorder started, however slowly it starts): kept.
        _, _, late = read_csv_columns(os.path.join(self.dir, "late.csv"))
        self.assertLess(late["stream_first_scan"], 3 * 5000)


class RestartTest(TempDirTest):
    def test_publisher_restart_is_a_gap(self):
        endpoint = "ipc://" + os.path.join(self.dir, "korvex.sock")
        output = os.path.join(self.dir, "restart.csv")
        recorder = subprocess.Popen(
            [KORVEX, "record", "--connect", endpoint, "--topic", "korvex/unit/0", "-o", output,
             "--follow", "--duration", "40"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Following past the end, it stops once nothing has come for 2 s.
        follower = Collector([endpoint], follow=True, timeout=2)
        follower.start()
        # The first publisher dies without its end message, mid-stream.
        first = publisher(0, endpoint, "--wait-subscribers", "2", duration=30)
        deadline = time.monotonic() + 20
        while len(follower.blocks) < 20 and time.monotonic() < deadline:
            time.sleep(0.05)
        first.kill()
        finish(first)
        second = publisher(0, endpoint, "--wait-subscribers", "2", duration=1.0)
        code, err = finish(second)
        self.assertEqual(code, 0, err)
        total = published_scans(err, 0)
        time.sleep(0.5)
        recorder.send_signal(signal.SIGINT)
        code, err = finish(recorder)
        self.assertEqual(code, 7, err)
        self.assertIn("restarted", err)
        follower.done(self)

        sessions = []
        for b in follower.blocks:
            if not sessions or sessions[-1] != b.session:
                sessions.append(b.session)
        self.assertEqual(len(sessions), 2)
        old, new = sessions
        old_blocks = [(b.first_scan, b.codes.T) for b in follower.blocks if b.session == old]
        received_before = sum(len(c) for _, c in old_blocks)
        old_offset = offset_of(0, old_blocks[0][1])
        self.assert_whole_stream(old_blocks, received_before, old_offset)
        gaps = follower.subscription.gaps
        self.assertEqual([(g.session, g.first_scan, g.scans, g.cause) for g in gaps],
                         [(old, received_before, None, "restart"), (new, 0, 0, "restart")])
        new_blocks = [(b.first_scan, b.codes.T) for b in follower.blocks if b.session == new]
        new_offset = offset_of(0, new_blocks[0][1])
        self.assert_whole_stream(new_blocks, total, new_offset)

        codes, metadata = read_csv(output)
        # Every key once in order, the final ones null there and again at the end.
        self.assertEqual(cli_test.CsvFile(output).comment_keys, RECORD_KEYS + RECORD_FINAL_KEYS)
        self.assertTrue(metadata["interrupted"])
        before = len(codes) - total
        self.assertGreater(before, 0)
        np.testing.assert_array_equal(codes[:before], counter(0, before, old_offset))
        np.testing.assert_array_equal(codes[before:], counter(0, total, new_offset))
        self.assertEqual(
            [(g["row"], g["first_scan"], g["scans"], g["cause"]) for g in metadata["gaps"]],
            [(before, before, None, "restart"), (before, 0, 0, "restart")])
        self.assertEqual(metadata["scans_lost"], 0)


class TriggerTest(TempDirTest):
    def test_triggering_scan_is_marked_in_its_block_and_the_file(self):
        endpoint = free_endpoint()
        output = os.path.join(self.dir, "edge.csv")
        recorder = subprocess.Popen(
            [KORVEX, "record", "--connect", endpoint, "--topic", "korvex/unit/0", "-o", output,
             "--duration", "30"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        watcher = Collector([endpoint])
        watcher.start()
        p = publisher(0, endpoint, "--wait-subscribers", "2", "--trigger", "rising", "--level",
                      "2048", "--pretrigger", "100", "--block-ms", "7", duration=1.0)
        code, err = finish(p)
        self.assertEqual(code, 0, err)
        self.assertIn("the triggering scan is scan 100", err)
        code, err = finish(recorder)
        self.assertEqual(code, 0, err)
        watcher.done(self)

        marked = [(b.first_scan, b.trigger_scan) for b in watcher.blocks
                  if b.trigger_scan is not None]
        self.assertEqual(len(marked), 1)
        first, trigger = marked[0]
        self.assertEqual(trigger, 100)
        self.assertLessEqual(first, 100)
        codes = np.concatenate([b.codes for b in watcher.blocks], axis=1)
        self.assertLessEqual(codes[0, 99], 2048)  # rises above the level at scan 100
        self.assertGreater(codes[0, 100], 2048)

        _, metadata, marks = read_csv(output, with_marks=True)
        self.assertEqual([row for row, mark in enumerate(marks) if mark], [100])
        self.assertEqual((metadata["trigger_index"], metadata["trigger_mode"],
                          metadata["trigger_level_code"], metadata["pretrigger_count"]),
                         (100, "rising", 2048, 100))


class OverflowTest(TempDirTest):
    def test_an_overflow_at_the_publisher_is_reported_by_the_recorder(self):
        # Two million scans per second over a bus of one megabyte per second:
        # the unit's sample memory overflows within the second.
        endpoint = free_endpoint()
        output = os.path.join(self.dir, "lossy.csv")
        recorder = subprocess.Popen(
            [KORVEX, "record", "--connect", endpoint, "--topic", "korvex/unit/0", "-o", output,
             "--duration", "30"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        p = subprocess.Popen(
            [KORVEX, "--sim", "--sim-units", "0", "--sim-bus-rate", "1000000",
             "--sim-clock-rate", "2000000", "publish", "-u", "0", "-c", CHANNELS,
             "--external-clock", "--interval-us", "0", "--samples", "300000", "--bind", endpoint,
             "--wait-subscribers", "1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 20
        err = ""
        while "publishing unit 0" not in err and time.monotonic() < deadline:
            err += p.stderr.readline()
        time.sleep(1.0)
        p.send_signal(signal.SIGINT)
        _, rest = finish(p)
        self.assertIn("overflowed", err + rest)
        code, err = finish(recorder)
        self.assertEqual(code, 7, err)
        self.assertIn("unit 0 overflowed at the publisher", err)
        _, metadata = read_csv(output)
        self.assertIs(metadata["overflow"], True)


class GroupTest(TempDirTest):
    """publish --group and record --group: four units on one shared clock
    and trigger line into one file of aligned rows."""

    UNITS = "0,1,2,3"
    WIDTH = 8  # two positions of four units

    def run_group(self, output, sim=()):
        endpoint = free_endpoint()
        recorder = subprocess.Popen(
            [KORVEX, "record", "--group", "--connect", endpoint, "-o", output, "--duration", "40"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        p = subprocess.Popen(
            [KORVEX, *SIM, "--codes", "--sim-units", self.UNITS, "--sim-line",
             "--sim-clock-rate", "4000", "--sim-trigger-pulse", "50", *sim, "publish", "--group",
             "-u", self.UNITS, "-c", "0:0,1:0", "--clock", "external", "--trigger", "external",
             "--pretrigger", "10", "--bind", endpoint, "--wait-subscribers", "1"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return recorder, p

    def assert_aligned(self, codes):
        """Row by row every unit's scan is the same clock edge, and no row
        is missing or shifted."""
        blocks = codes.reshape(len(codes), 4, 2)
        for u in range(1, 4):
            np.testing.assert_array_equal(blocks[:, u, :], blocks[:, 0, :], f"unit {u}")
        if len(codes):
            cli_test.assert_counting(self, blocks[:, 0, :])

    def test_published_group_recorded_as_one_file_of_aligned_rows(self):
        output = os.path.join(self.dir, "g.h5")
        recorder, p = self.run_group(output)
        deadline = time.monotonic() + 20
        err = ""
        while "publishing units" not in err and time.monotonic() < deadline:
            err += p.stderr.readline()
        time.sleep(1.5)
        p.send_signal(signal.SIGINT)
        _, rest = finish(p)
        published = [published_scans(err + rest, u) for u in range(4)]
        code, err = finish(recorder)
        self.assertEqual(code, 0, err)
        codes, meta = cli_test.read_recording(output, "h5", positions=self.WIDTH)
        # The members were stopped one after another: the file ends with
        # the shortest.
        self.assertEqual(len(codes), min(published))
        self.assert_aligned(codes)
        # The pulse is edge 50 of the line: row P of every unit.
        self.assertEqual(meta["trigger_index"], 10)
        self.assertEqual(int(codes[10, 0]), 50 * 2)
        units = json.loads(meta["units"])
        self.assertEqual([u["unit_id"] for u in units], [0, 1, 2, 3])
        self.assertEqual(units[2]["positions"], ["u2.ch0", "u2.ch1"])
        self.assertEqual(len(units[1]["calibration_gains"]), 14)
        self.assertEqual(meta["channels"], [0, 1] * 4)
        self.assertEqual((json.loads(meta["gaps"]), meta["scans"], meta["stream_first_scan"]),
                         ([], len(codes), 0))

    def test_member_overflow_ends_the_recording_with_it_named(self):
        # Unit 2's memory holds 32 scans: it overflows, and its group stops.
        output = os.path.join(self.dir, "o.npy")
        recorder, p = self.run_group(output, sim=["--sim-memory", "2:64"])
        code, err = finish(p)
        self.assertEqual(code, 7, err)
        unit2 = published_scans(err, 2)
        code, err = finish(recorder)
        self.assertEqual(code, 7, err)
        self.assertIn("unit 2 overflowed at the publisher", err)
        codes, meta = cli_test.read_recording(output, "npy", positions=self.WIDTH)
        self.assertTrue(meta["overflow"])
        self.assertEqual(meta["scans"], len(codes))
        # Its block that told of the loss, and all after it, are left out.
        self.assertLess(len(codes), unit2)
        self.assert_aligned(codes)

    def test_units_own_clocks_refused(self):
        result = subprocess.run(
            [KORVEX, *SIM, "--sim-units", "0,1", "publish", "--group", "-u", "0,1", "-c", "0",
             "--trigger", "external", "--bind", free_endpoint()],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("--clock external", result.stderr)


class HostileTest(TempDirTest):
    def test_hostile_blocks_are_refused_and_the_file_holds_the_real_rows(self):
        import struct

        import zmq

        endpoint = free_endpoint()
        output = os.path.join(self.dir, "hostile.csv")
        context = zmq.Context()
        pub = context.socket(zmq.XPUB)
        pub.bind(endpoint)
        recorder = subprocess.Popen(
            [KORVEX, "record", "--connect", endpoint, "--topic", "korvex/unit/0", "-o", output,
             "--duration", "30"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(pub.poll(20000), "the recorder did not subscribe")
            pub.recv()

            def send(kind, sequence, first, scans, positions=POSITIONS, body=None):
                header = (b"KVXS" + struct.pack("<HHQQQIHHqI", 1, kind, 0x5EED, sequence, first,
                                                scans, 0, positions, -1, 0) + bytes(12))
                if body is None:
                    body = counter(first, scans, positions=positions).astype("<i2").tobytes()
                pub.send_multipart([b"korvex/unit/0", header, body])

            meta = {"channels": [0, 1, 2, 3], "ranges": [0, 0, 0, 0], "interval_us": 1000}
            send(2, 0, 0, 0, body=json.dumps(meta).encode())
            send(1, 0, 0, 10)
            send(1, 1, 10, 5, positions=2)  # fewer positions than the metadata
            send(1, 1, 5, 10)               # scans 5 to 9 again
            send(1, 1, 10, 5)
            send(3, 2, 15, 0, body=b"")
            code, err = finish(recorder)
        finally:
            recorder.kill()
            pub.close(linger=0)
            context.term()
        self.assertEqual(code, 7, err)
        self.assertEqual(err.count("refused block 1"), 2, err)
        codes, metadata = read_csv(output)
        np.testing.assert_array_equal(codes, counter(0, 15))
        self.assertEqual((metadata["gaps"], metadata["scans_lost"], metadata["scans"]), ([], 0, 15))


class RefusalTest(TempDirTest):
    def test_command_line_and_connection_errors(self):
        cases = [
            (["record", "--connect", "nonsense", "-o", "x.csv"], 2, "cannot connect"),
            (["record", "--connect", "tcp://127.0.0.1:1", "-o", "x.csv", "-f", "xls"], 2, "xls"),
            (["record", "--connect", "tcp://127.0.0.1:1", "-o", "-"], 2, "--output"),
            (["record", "--connect", "tcp://127.0.0.1:1", "--topic", "unit/1", "-o", "x.csv"], 2,
             "--topic unit/1"),
            ([*SIM, "publish", "-u", "0,0", "-c", "0:0"], 2, "--unit"),
            ([*SIM, "publish", "-u", "16", "-c", "0:0"], 2, "--unit"),
            ([*SIM, "publish", "-c", "0:0", "--bind", "bogus://x"], 8, "cannot publish"),
            ([*SIM, "publish", "-c", "0:0,1:19", "--bind", free_endpoint()], 5, "range[1]"),
            (["record", "--connect", "tcp://127.0.0.1:1", "--durable", "d", "-o", "x.csv"], 2,
             "--durable"),
            (["record", "--connect", "nats://127.0.0.1:1", "--start", "scan", "x", "-o",
              "x.csv"], 2, "--start scan x"),
            (["record", "--connect", "nats://127.0.0.1:1", "--start", "time", "yesterday", "-o",
              "x.csv"], 2, "--start time yesterday"),
            (["record", "--connect", "nats://127.0.0.1:1", "-o", "x.csv"], 2, "cannot connect"),
        ]
        for args, status, words in cases:
            with self.subTest(args=args):
                result = subprocess.run([KORVEX, *args], cwd=self.dir, capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(words, result.stderr)

    def test_nothing_received_exits_7(self):
        result = subprocess.run(
            [KORVEX, "record", "--connect", free_endpoint(), "-o",
             os.path.join(self.dir, "none.csv"), "--duration", "0.3"],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 7, result.stderr)
        self.assertIn("nothing was recorded", result.stderr)
        self.assertEqual(os.listdir(self.dir), [])


class RecorderTest(TempDirTest):
    def recorders(self, endpoint, names, **options):
        return [subprocess.Popen([KORVEX, "--quiet", "record", "--connect", endpoint, "--topic",
                                  "korvex/unit/0", "-o", os.path.join(self.dir, name)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 **options)
                for name in names]


class KillTest(RecorderTest):
    def test_a_killed_recorder_leaves_every_flushed_scan(self):
        # Ten recorders per format of one stream, each killed with SIGKILL at
        # its own moment: recover gives back every scan that was on disk.
        seed = cli_test.test_seed()
        rng = random.Random(seed)
        endpoint = free_endpoint()
        source = publisher(0, endpoint, duration=60, rate=10000)
        try:
            for fmt in cli_test.FORMATS:
                with self.subTest(format=fmt, seed=seed):
                    names = [f"k{i}.{fmt}" for i in range(10)]
                    partials = [os.path.join(self.dir, name + ".partial") for name in names]
                    seen, expected = cli_test.kill_at_random_moments(
                        self, self.recorders(endpoint, names), partials, fmt, 10000, rng)
                    for partial, rows, taken in zip(partials, seen, expected):
                        cli_test.assert_recovered(self, partial, fmt, rows, taken, 10000,
                                                  positions=POSITIONS)
        finally:
            source.kill()
            source.communicate()


class WriteFailureTest(RecorderTest):
    def test_a_write_failure_keeps_what_was_recorded(self):
        endpoint = free_endpoint()
        source = publisher(0, endpoint, duration=60, rate=25000)
        try:
            for fmt in cli_test.FORMATS:
                with self.subTest(format=fmt):
                    name = f"f.{fmt}"
                    (recorder,) = self.recorders(endpoint, [name],
                                                 preexec_fn=cli_test.limited_file_size(200000))
                    code, err = finish(recorder, timeout=60)
                    result = subprocess.CompletedProcess([], code, "", err)
                    cli_test.assert_kept(self, self.dir, result, name, fmt, "File too large")
        finally:
            source.kill()
            source.communicate()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvex", required=True)
    args, rest = parser.parse_known_args()
    KORVEX = os.path.abspath(args.korvex)
    cli_test.KORVEX = KORVEX
    unittest.main(argv=[sys.argv[0], *rest])
