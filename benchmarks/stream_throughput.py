#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Sustained publish -> record at the top rate: 16 simulated units, 16
positions each at 10 us per position (6250 scans/s, 100 000 codes/s per unit),
published by one `korvex publish` over loopback TCP and written by one
`korvex record` to one .npy file per unit. Checks that the recorder lost
nothing (exit status 0, every file whole, word by word) and prints the CPU
that the publisher and the recorder spent, per unit and in all, as a share of
one core; the same publisher without a subscriber for comparison.

  benchmarks/stream_throughput.py [--korvex build/tools/korvex] [--seconds 20]

Linux (the processes' CPU times from wait4). Not a test: the figures go to
docs/development.md, no time is asserted.
"""

import argparse
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UNITS = 16
POSITIONS = 16
INTERVAL_US = 10 * POSITIONS


def free_endpoint():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"tcp://127.0.0.1:{s.getsockname()[1]}"


def start(args):
    started = time.monotonic()
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return process, started


def wait(process, started):
    """(exit status, stderr, wall seconds, CPU seconds) of a child."""
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return (process.returncode, err, time.monotonic() - started,
            usage.ru_utime + usage.ru_stime)


def publisher_args(korvex, endpoint, seconds, subscribers):
    units = ",".join(str(u) for u in range(UNITS))
    channels = ",".join(f"{k}:0" for k in range(POSITIONS))
    return [korvex, "--sim", "--sim-counter", "--sim-units", units, "publish", "-u", units,
            "-c", channels, "--interval", str(INTERVAL_US), "--duration", str(seconds),
            "--bind", endpoint, "--wait-subscribers", str(subscribers)]


def check_file(path, scans_expected):
    codes = np.load(path)
    with open(path + ".json") as f:
        metadata = json.load(f)
    assert metadata["gaps"] == [] and metadata["scans_lost"] == 0, metadata["gaps"]
    assert codes.shape == (scans_expected, POSITIONS), (codes.shape, scans_expected)
    first = int(codes[0, 0]) // POSITIONS
    scan = np.arange(len(codes), dtype=np.int64) + first
    expected = (scan[:, None] * POSITIONS + np.arange(POSITIONS)) % 4096
    assert (codes == expected).all(), f"{path}: scans out of order or changed"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--korvex", default=os.path.join(ROOT, "build", "tools", "korvex"))
    parser.add_argument("--seconds", type=float, default=20.0)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        endpoint = free_endpoint()
        recorder, recorder_started = start(
            [args.korvex, "record", "--connect", endpoint, "-o", os.path.join(folder, "run.npy"),
             "--duration", str(args.seconds + 60)])
        publisher, publisher_started = start(publisher_args(args.korvex, endpoint, args.seconds, 1))
        p_code, p_err, p_wall, p_cpu = wait(publisher, publisher_started)
        r_code, r_err, r_wall, r_cpu = wait(recorder, recorder_started)
        if p_code != 0 or r_code != 0:
            sys.exit(f"publisher exit {p_code}, recorder exit {r_code}:\n{p_err}\n{r_err}")
        totals = {int(u): int(n) for n, u in
                  re.findall(r"^korvex: published (\d+) scans of unit (\d+);", p_err, re.M)}
        for unit in range(UNITS):
            check_file(os.path.join(folder, f"run.unit{unit}.npy"), totals[unit])

    alone, alone_started = start(publisher_args(args.korvex, free_endpoint(), args.seconds, 0))
    a_code, a_err, a_wall, a_cpu = wait(alone, alone_started)
    if a_code != 0:
        sys.exit(f"publisher without subscribers exit {a_code}:\n{a_err}")

    scans = sum(totals.values())
    print(f"{UNITS} units x {POSITIONS} positions at {INTERVAL_US} us a scan, {args.seconds:g} s:"
          f" {scans} scans ({scans * POSITIONS / p_wall / 1e6:.2f} M codes/s) recorded, no gap,"
          f" every file checked word by word")
    for name, cpu, wall in (("publisher with a recorder", p_cpu, p_wall),
                            ("publisher, no subscriber", a_cpu, a_wall),
                            ("recorder (16 .npy files)", r_cpu, p_wall)):
        share = 100.0 * cpu / wall
        print(f"  {name:28s} {share:6.1f} % of a core, {share / UNITS:5.2f} % per unit")


if __name__ == "__main__":
    main()
