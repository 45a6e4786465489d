#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What `korvex scope` costs its host at 16 positions x the top rate (10 us
a position, 6250 scans/s) on a simulated unit: the process's CPU with no
page watching, with one and with four pages reading the frames, beside the
same acquisition written to /dev/null by `korvex acquire --continuous`
(the acquisition itself: the simulated unit, the library, the fetches); and
the bytes of a frame beside the same frame with every value as a JSON
number (%.7g volts, as the page's frames were once sent).

  benchmarks/scope_cost.py [--korvex build/tools/korvex] [--seconds 10] [--json]

Linux (CPU times from /proc). Not a test: no time is asserted.
"""

import argparse
import json
import os
import subprocess
import sys
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
POSITIONS = 16
INTERVAL_US = 10 * POSITIONS
CHANNELS = ",".join(f"{c}:0" for c in range(POSITIONS))
SIM = ["--sim", "--sim-signal", "4:sine:4:20", "--sim-signal", "5:square:3:10"]
WIDTH = 1200  # the page's plot on a common screen
BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pid, seconds):
    """The process's CPU over `seconds`, as % of one core."""
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)


class Viewer(threading.Thread):
    """A page's event stream, read as fast as it comes."""

    def __init__(self, base):
        super().__init__(daemon=True)
        self.url = f"{base}events?width={WIDTH}"
        self.stopping = threading.Event()
        self.frames = []

    def run(self):
        with urllib.request.urlopen(self.url, timeout=10) as stream:
            while not self.stopping.is_set():
                line = stream.readline()
                if line.startswith(b"data: "):
                    self.frames.append(line)
                    del self.frames[:-3]


def as_json_numbers(message):
    """The frame with every point a JSON number of volts, as once sent."""
    frame, positions = message["frame"], message["status"]["positions"]
    traces = []
    for k, text in enumerate(frame["traces"]):
        p = positions[k]
        v0, v1 = p.get("volts_at_code_0", 0), p.get("volts_at_code_4095", 4095)
        codes = [BASE64.index(text[i]) << 6 | BASE64.index(text[i + 1]) for i in range(0, len(text), 2)]
        traces.append("[" + ",".join("%.7g" % (v0 + c * (v1 - v0) / 4095) for c in codes) + "]")
    return len(json.dumps(dict(frame, traces=[]))) + sum(len(t) + 1 for t in traces)


def acquisition_alone(korvex, seconds):
    process = subprocess.Popen([korvex, *SIM, "acquire", "--continuous", "-c", CHANNELS, "--interval",
                                str(INTERVAL_US), "--format", "bin", "-o", "/dev/null"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        return cpu_share(process.pid, seconds)
    finally:
        process.send_signal(2)
        process.wait(timeout=10)


def scope_figures(korvex, seconds):
    process = subprocess.Popen([korvex, *SIM, "scope", "-c", CHANNELS, "--interval", str(INTERVAL_US),
                                "--window", "1", "--trigger", "rising", "--level", "1V",
                                "--trigger-channel", "4", "--http", "127.0.0.1:0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        base = process.stdout.readline().strip()
        time.sleep(1.0)
        figures = {"idle": cpu_share(process.pid, seconds)}
        viewers = []
        for count in (1, 4):
            while len(viewers) < count:
                viewers.append(Viewer(base))
                viewers[-1].start()
            time.sleep(1.0)
            figures[count] = cpu_share(process.pid, seconds)
        line = viewers[0].frames[-1]
        message = json.loads(line[6:])
        figures["bytes"] = len(line) - 7
        figures["json_bytes"] = len(json.dumps(message["status"])) + as_json_numbers(message) + 20
        for viewer in viewers:
            viewer.stopping.set()
        return figures
    finally:
        process.send_signal(2)
        process.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--korvex", default=os.path.join(ROOT, "build", "tools", "korvex"))
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--repeat", type=int, default=3, help="runs of each; the medians count")
    parser.add_argument("--json", action="store_true", help="figures as JSON, for run-benchmarks")
    options = parser.parse_args()
    median = lambda values: sorted(values)[len(values) // 2]
    alone, runs = [], []
    for _ in range(options.repeat):
        alone.append(acquisition_alone(options.korvex, options.seconds))
        runs.append(scope_figures(options.korvex, options.seconds))
    alone = median(alone)
    scope = {key: median([run[key] for run in runs]) for key in runs[0]}
    note = "16 positions x 10 us, simulated unit, median of %d x %g s" % (options.repeat, options.seconds)
    figures = [
        {"name": "scope_acquisition_alone_cpu", "value": alone, "note": "acquire to /dev/null, " + note},
        {"name": "scope_no_viewer_cpu", "value": scope["idle"], "note": "whole process"},
        {"name": "scope_one_viewer_cpu", "value": scope[1], "note": "whole process"},
        {"name": "scope_four_viewers_cpu", "value": scope[4], "note": "whole process"},
        {"name": "scope_frame_bytes", "value": scope["bytes"], "note": "%d-column page" % WIDTH},
        {"name": "scope_frame_json_bytes", "value": scope["json_bytes"], "note": "the same as JSON numbers"},
    ]
    if options.json:
        print(json.dumps({"figures": figures}))
        return 0
    for f in figures:
        print("%-30s %10.2f  (%s)" % (f["name"], f["value"], f["note"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
