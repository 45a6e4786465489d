#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Acquires from a simulated unit and writes the scans as a PNG.

Three input channels carry a sine, a square wave and a ramp; the acquisition
triggers on the sine's rising crossing of 0 V and keeps 200 scans of history
before it. The plot is in volts against seconds from the trigger.

    /usr/bin/python3 examples/python/acquire_plot.py [output.png]
"""

import argparse
import sys
from pathlib import Path

try:
    import korvex
except ImportError:  # run from a source checkout without installing
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bindings" / "python"))
    import korvex
from korvex import TriggerMode, sim

PRETRIGGER = 200


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default="korvex-acquisition.png",
                        help="PNG file to write (default: %(default)s)")
    args = parser.parse_args()

    # Range 0 spans -10 V to +10 V over the codes 0 to 4095.
    sim.unit_signal_set(0, 0, sim.Signal.SINE, amplitude_v=8.0, frequency_hz=50.0)
    sim.unit_signal_set(0, 1, sim.Signal.SQUARE, amplitude_v=4.0, frequency_hz=20.0,
                        offset_v=-2.0)
    sim.unit_signal_set(0, 2, sim.Signal.RAMP, amplitude_v=6.0, frequency_hz=12.5)

    with korvex.open(0, simulated=True) as unit:
        recording = unit.acquire([0, 1, 2], ranges=0, trigger_mode=TriggerMode.RISING,
                                 trigger_level="0V", trigger_channel=0, rate_hz=10000,
                                 pretrigger_count=PRETRIGGER, sample_count=1000)

    korvex.plot(recording, args.output,
                labels=["channel 0: sine", "channel 1: square", "channel 2: ramp"],
                title="Simulated unit 0, 10000 scans per second, rising trigger at 0 V")
    print(f"{recording.scans} scans of {recording.positions} channels written to {args.output}")


if __name__ == "__main__":
    main()
