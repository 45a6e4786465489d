# SPDX-License-Identifier: MIT
"""korvex publish and record through NATS JetStream: a cluster of three
nats-server processes on loopback ports of their own, with temporary stores,
ended by PID. The counting signal makes every scan checkable: each recording
is compared word by word with what the publisher sent.

Run: python3 jetstream_test.py --korvex PATH/TO/korvex [--nats-server PATH]
     [unittest arguments]
"""

import argparse
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest
import urllib.request

import numpy as np

import cli_test  # noqa: E402  (beside this file)
import stream_test  # noqa: E402
from stream_test import counter, finish, offset_of, published_scans  # noqa: E402

KORVEX = None
NATS_SERVER = "nats-server"
POSITIONS = stream_test.POSITIONS


def free_ports(count):
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


class Cluster:
    """Three JetStream servers routed to each other; each can be killed and
    started again on its own ports and store."""

    def __init__(self, root, size=3):
        ports = free_ports(3 * size)
        self.clients = ports[:size]
        self.routes = ports[size:2 * size]
        self.monitors = ports[2 * size:]
        self.stores = [os.path.join(root, f"store{i}") for i in range(size)]
        self.logs = [os.path.join(root, f"server{i}.log") for i in range(size)]
        self.processes = [None] * size
        for i in range(size):
            self.start(i)
        self.wait_ready()

    @property
    def url(self):
        return "nats://" + ",".join(f"127.0.0.1:{p}" for p in self.clients)

    def start(self, i):
        routes = ",".join(f"nats://127.0.0.1:{p}" for j, p in enumerate(self.routes) if j != i)
        with open(self.logs[i], "a") as log:
            self.processes[i] = subprocess.Popen(
                [NATS_SERVER, "-js", "-n", f"korvex{i}", "-a", "127.0.0.1",
                 "-p", str(self.clients[i]), "-m", str(self.monitors[i]),
                 "-sd", self.stores[i], "--cluster_name", "korvex",
                 "--cluster", f"nats://127.0.0.1:{self.routes[i]}", "--routes", routes],
                stdout=log, stderr=subprocess.STDOUT)

    def kill(self, i, sig=signal.SIGKILL):
        process = self.processes[i]
        process.send_signal(sig)
        process.wait(timeout=20)

    def wait_ready(self, timeout=30):
        """Until every server running sees the same JetStream meta leader."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            leaders = set()
            for i, process in enumerate(self.processes):
                if process is None or process.poll() is not None:
                    continue
                try:
                    with urllib.request.urlopen(
                            f"http://127.0.0.1:{self.monitors[i]}/jsz", timeout=1) as reply:
                        leaders.add(json.load(reply).get("meta_cluster", {}).get("leader"))
                except (OSError, ValueError):
                    leaders.add(None)
            if None not in leaders and len(leaders) == 1:
                return
            time.sleep(0.2)
        raise AssertionError("the cluster elected no leader in time")

    def close(self):
        for process in self.processes:
            if process is not None and process.poll() is None:
                process.kill()
                process.wait(timeout=20)


def publish(cluster, stream, units, *extra, duration=4.0, rate=2000):
    ids = ",".join(str(u) for u in units)
    return subprocess.Popen(
        [KORVEX, *stream_test.SIM, "--sim-units", ids, "publish", "-u", ids,
         "-c", stream_test.CHANNELS, "--rate", str(rate), "--duration", str(duration),
         "--bind", cluster.url, "--stream", stream, "--metadata-every", "0.5", *extra],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def record(cluster, stream, output, *extra, topic="korvex/unit/0"):
    return subprocess.Popen(
        [KORVEX, "record", "--connect", cluster.url, "--stream", stream, "--topic", topic,
         "-o", output, "--duration", "60", *extra],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def read_npy(path):
    with open(path + ".json") as f:
        return np.load(path).astype(np.int64), json.load(f)


def dropped_scans(stderr, unit):
    found = re.search(rf"unit {unit}: \d+ messages \((\d+) scans\) were not confirmed", stderr)
    return int(found.group(1)) if found else 0


class ClusterTest(cli_test.TempDirTest):
    def setUp(self):
        super().setUp()
        self.cluster = Cluster(self.dir)
        self.addCleanup(self.cluster.close)

    def assert_every_scan(self, codes, metadata, total, note=""):
        """Scans 0 to total - 1, once each, in order, word by word."""
        self.assertEqual(metadata["gaps"], [], note)
        self.assertEqual(metadata["stream_first_scan"], 0, note)
        self.assertEqual(len(codes), total, note)
        np.testing.assert_array_equal(codes, counter(0, total, offset_of(0, codes)))


class ReplicatedTest(ClusterTest):
    def test_sixteen_units_through_a_server_killed_and_started_again(self):
        units = range(16)
        output = os.path.join(self.dir, "live.npy")
        # Started first, the recorder waits for the stream the publisher makes.
        recorder = record(self.cluster, "R3", output, "--start", "first", topic="korvex/unit/")
        p = publish(self.cluster, "R3", units, "--replicas", "3", duration=6.0)
        time.sleep(1.5)
        self.cluster.kill(1)
        time.sleep(1.5)
        self.cluster.start(1)
        code, err = finish(p, timeout=60)
        self.assertEqual(code, 0, err)
        code, rerr = finish(recorder, timeout=60)
        self.assertEqual(code, 0, rerr)
        for unit in units:
            total = published_scans(err, unit)
            codes, metadata = read_npy(os.path.join(self.dir, f"live.unit{unit}.npy"))
            with self.subTest(unit=unit):
                self.assert_every_scan(codes, metadata, total, rerr)
                self.assertGreater(metadata["first_scan_time_ns"], 1.7e18)

        # A replay from the stream's first message, after the run, is the
        # live recording again.
        replay = os.path.join(self.dir, "replay.npy")
        code, rerr = finish(record(self.cluster, "R3", replay, "--start", "first",
                                   topic="korvex/unit/5"))
        self.assertEqual(code, 0, rerr)
        live, live_metadata = read_npy(os.path.join(self.dir, "live.unit5.npy"))
        again, again_metadata = read_npy(replay)
        np.testing.assert_array_equal(again, live)
        for key in ("stream_first_scan", "first_scan_time_ns", "gaps", "scans"):
            self.assertEqual(again_metadata[key], live_metadata[key], key)


class DurableTest(ClusterTest):
    def test_a_killed_recorder_started_again_goes_on_in_its_next_part(self):
        output = os.path.join(self.dir, "run.npy")
        p = publish(self.cluster, "D", [0], duration=5.0, rate=5000)
        first = record(self.cluster, "D", output, "--durable", "keeper", "--start", "first")
        # A loaded machine (a sanitizer build beside others) may take long to
        # get the recorder going: the kill must come after it has a file.
        deadline = time.monotonic() + 60
        while not os.path.exists(output + ".partial") and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(output + ".partial"), "the first recorder wrote nothing")
        time.sleep(1.0)
        first.send_signal(signal.SIGKILL)
        first.communicate()
        second = record(self.cluster, "D", output, "--durable", "keeper")
        code, err = finish(p, timeout=60)
        self.assertEqual(code, 0, err)
        total = published_scans(err, 0)
        code, rerr = finish(second, timeout=60)
        self.assertEqual(code, 0, rerr)

        recovered = subprocess.run([KORVEX, "recover", output + ".partial"],
                                   capture_output=True, text=True)
        self.assertEqual(recovered.returncode, 0, recovered.stderr)
        part1, metadata1 = read_npy(output)
        part2, metadata2 = read_npy(os.path.join(self.dir, "run.part2.npy"))
        self.assertEqual((metadata1["part"], metadata2["part"]), (1, 2))
        # Part 2 follows part 1 from its own first scan on, which part 1
        # reached (acknowledged only once flushed): nothing is missing.
        join = metadata2["stream_first_scan"] - metadata1["stream_first_scan"]
        self.assertGreater(join, 0)
        self.assertLessEqual(join, len(part1))
        self.assertEqual(metadata2["gaps"], [])
        codes = np.concatenate([part1[:join], part2])
        self.assert_every_scan(codes, metadata1 | {"gaps": []}, total)


class OutageTest(ClusterTest):
    def test_every_server_stopped_for_five_seconds(self):
        # The publisher's backlog holds what the cluster could not take:
        # the stream, read after the run, has every scan, or publish said
        # what may be missing and the recording lists exactly that.
        p = publish(self.cluster, "O", [0], "--replicas", "3", "--drain", "30", duration=9.0)
        time.sleep(2.0)
        for i in range(3):
            self.cluster.kill(i, signal.SIGTERM)
        time.sleep(5.0)
        for i in range(3):
            self.cluster.start(i)
        code, err = finish(p, timeout=90)
        total = published_scans(err, 0)
        unconfirmed = dropped_scans(err, 0)
        self.assertEqual(code, 7 if unconfirmed else 0, err)
        self.cluster.wait_ready()
        output = os.path.join(self.dir, "out.npy")
        recorder = record(self.cluster, "O", output, "--start", "first")
        try:
            recorder.wait(timeout=30)
        except subprocess.TimeoutExpired:
            recorder.send_signal(signal.SIGINT)  # the end message was among those lost
        code, rerr = finish(recorder, timeout=30)
        self.assertTrue(os.path.exists(output + ".json"), err + rerr)
        codes, metadata = read_npy(output)
        if not unconfirmed:
            self.assertEqual(code, 0, rerr)
            self.assert_every_scan(codes, metadata, total, err + rerr)
            return
        # Every row in its place, the gaps the recorder lists are the scans
        # missing, and no more are missing than publish said.
        offset = offset_of(0, codes)
        place, rows = 0, 0
        for gap in metadata["gaps"] + [None]:
            end = gap["row"] if gap else len(codes)
            np.testing.assert_array_equal(codes[rows:end], counter(place, end - rows, offset))
            place += end - rows
            rows = end
            if gap:
                self.assertEqual(gap["first_scan"], place)
                place += gap["scans"]
        missing = total - len(codes)
        self.assertLessEqual(missing, unconfirmed, err + rerr)
        self.assertEqual(metadata["scans_lost"] + (total - place), missing)


def main():
    global KORVEX, NATS_SERVER
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvex", required=True)
    parser.add_argument("--nats-server", default="nats-server")
    args, rest = parser.parse_known_args()
    KORVEX = os.path.abspath(args.korvex)
    NATS_SERVER = args.nats_server
    cli_test.KORVEX = stream_test.KORVEX = KORVEX
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
