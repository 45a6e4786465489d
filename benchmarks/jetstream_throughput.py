#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Sustained publish -> record through a three-server JetStream cluster
(three replicas) at the top rate, as stream_throughput.py does over ZeroMQ:
16 simulated units, 16 positions at 10 us per position, one recorder writing
one .npy file per unit, every file checked word by word. Prints the
publisher's CPU per unit through JetStream beside ZeroMQ, and the tool's
publish path as a ratio to a bare libnats asynchronous publish of the same
message size (jetstream_publish_bench).

  benchmarks/jetstream_throughput.py [--korvex build/tools/korvex] [--seconds 20]

Linux; needs nats-server. Not a test: no time is asserted.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
import stream_throughput as zmq_run  # noqa: E402
from jetstream_test import Cluster  # noqa: E402


def publisher_args(korvex, endpoint, seconds):
    args = zmq_run.publisher_args(korvex, endpoint, seconds, 0)
    if endpoint.startswith("nats://"):
        args += ["--stream", "BENCH16", "--replicas", "3", "--drain", "30"]
    return args


def run(korvex, endpoint, seconds, folder):
    """Publisher and recorder; (publisher CPU s, wall s, recorder CPU s, scans)."""
    output = os.path.join(folder, "run.npy")
    record = [korvex, "record", "--connect", endpoint, "-o", output,
              "--duration", str(seconds + 60)]
    if endpoint.startswith("nats://"):
        # The stream is made by the publisher: the recorder reads it from its first message.
        publisher, p_started = zmq_run.start(publisher_args(korvex, endpoint, seconds))
        time.sleep(1.0)
        recorder, r_started = zmq_run.start(record + ["--stream", "BENCH16", "--start", "first"])
    else:
        recorder, r_started = zmq_run.start(record)
        time.sleep(0.5)
        publisher, p_started = zmq_run.start(publisher_args(korvex, endpoint, seconds))
    p_code, p_err, p_wall, p_cpu = zmq_run.wait(publisher, p_started)
    r_code, r_err, _, r_cpu = zmq_run.wait(recorder, r_started)
    if p_code != 0 or r_code != 0:
        sys.exit(f"{endpoint}: publisher exit {p_code}, recorder exit {r_code}:\n{p_err}\n{r_err}")
    totals = {int(u): int(n) for n, u in
              re.findall(r"^korvex: published (\d+) scans of unit (\d+);", p_err, re.M)}
    for unit in range(zmq_run.UNITS):
        zmq_run.check_file(os.path.join(folder, f"run.unit{unit}.npy"), totals[unit])
    return p_cpu, p_wall, r_cpu, sum(totals.values())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--korvex", default=os.path.join(ROOT, "build", "tools", "korvex"))
    parser.add_argument("--bench", default=os.path.join(ROOT, "build", "benchmarks",
                                                        "jetstream_publish_bench"))
    parser.add_argument("--seconds", type=float, default=20.0)
    args = parser.parse_args()
    units = zmq_run.UNITS
    with tempfile.TemporaryDirectory() as folder:
        cluster = Cluster(folder)
        try:
            # One block of 20 ms at the top rate: 125 scans x 16 positions.
            block = 64 + 125 * zmq_run.POSITIONS * 2
            bench = subprocess.run([args.bench, cluster.url, str(block), "20000"],
                                   capture_output=True, text=True, timeout=300)
            figures = {}
            for name, endpoint in (("JetStream (3 replicas)", cluster.url),
                                   ("ZeroMQ", zmq_run.free_endpoint())):
                run_folder = os.path.join(folder, name.split()[0])
                os.mkdir(run_folder)
                figures[name] = run(args.korvex, endpoint, args.seconds, run_folder)
        finally:
            cluster.close()
    for name, (p_cpu, wall, r_cpu, scans) in figures.items():
        share = 100.0 * p_cpu / wall
        print(f"{name:24s} {scans} scans of {units} units in {wall:.1f} s, no gap, checked word"
              f" by word; publisher {share:.1f} % of a core ({share / units:.2f} % per unit),"
              f" recorder {100.0 * r_cpu / wall:.1f} %")
    print("publish path, " + (bench.stdout.strip() or bench.stderr.strip()))


if __name__ == "__main__":
    main()
