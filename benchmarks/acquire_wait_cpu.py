#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""CPU that `korvex --sim acquire` costs, whole process (the tool's thread,
the library's worker and the simulated unit), as a share of one core (the
median run's), and how often its threads went to sleep, a second:

- top rate: 16 list positions at 160 us (10 us a position), written as bin;
- waiting: a trigger that never comes, until --timeout ends the run.

Give several tools to compare them, e.g. one built before the run waited
with Korvex_Scans_Wait (it polled every 5 ms) and one after:

    benchmarks/acquire_wait_cpu.py --tool polling=/path/to/old/korvex \\
        --tool waiting=build/tools/korvex [--seconds 5] [--runs 3]

Each tool runs with the simulated library beside it (its own build's).
"""

import argparse
import os
import subprocess
import tempfile
import time

POSITIONS = ",".join(f"{k}:0" for k in range(16))
CASES = {
    "top rate": ["acquire", "-c", POSITIONS, "--interval-us", "160", "--duration", "{s}",
                 "-f", "bin"],
    "waiting": ["acquire", "-c", POSITIONS, "--interval-us", "160", "--trigger", "external",
                "--timeout", "{s}", "-f", "bin"],
}


def cpu_share(tool, case, seconds, output):
    """CPU seconds per wall second of one run of the tool, and its threads'
    sleeps per second (voluntary context switches: the wake-ups)."""
    args = [a.replace("{s}", str(seconds)) for a in CASES[case]]
    command = [tool, "--sim", "--quiet", *args, "-o", output]
    began = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - began
    process.returncode = os.waitstatus_to_exitcode(status)
    err = process.stderr.read().decode(errors="replace")
    if process.returncode not in (0, 9):  # 9: --timeout, the waiting case's end
        raise SystemExit(f"{' '.join(command)}: exit {process.returncode}\n{err}")
    return (usage.ru_utime + usage.ru_stime) / wall, usage.ru_nvcsw / wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", action="append", required=True, metavar="LABEL=PATH")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    tools = [entry.split("=", 1) if "=" in entry else (entry, entry) for entry in options.tool]
    print(f"{'case':10} {'tool':12} {'CPU %':>8} {'sleeps/s':>10}   (CPU % of a core, every run)")
    with tempfile.TemporaryDirectory() as scratch:
        output = os.path.join(scratch, "run.bin")
        for case in CASES:
            # The tools take turns, so a change in the machine's load falls
            # on all of them alike.
            shares = {label: [] for label, _ in tools}
            for _ in range(options.runs):
                for label, path in tools:
                    shares[label].append(cpu_share(path, case, options.seconds, output))
            for label, _ in tools:
                ordered = sorted(shares[label])
                cpu, sleeps = ordered[len(ordered) // 2]
                runs = ", ".join(f"{100 * c:.1f}" for c, _ in ordered)
                print(f"{case:10} {label:12} {100 * cpu:8.1f} {sleeps:10.0f}   ({runs})")


if __name__ == "__main__":
    main()
