# SPDX-License-Identifier: MIT
"""Not a test to run: a program using the package's public names, which the
python_mypy test type-checks together with the package. A name that lost its
type hints, or a changed result type, fails it."""

import asyncio
from typing import List, Optional

import numpy as np
import numpy.typing as npt

import korvex


def acquire_in_volts(unit: korvex.Unit) -> Optional[npt.NDArray[np.float64]]:
    recording: korvex.Recording = unit.acquire([0, 1], rate_hz=10000, sample_count=1000,
                                               trigger_mode=korvex.TriggerMode.RISING,
                                               trigger_level="0.5V", pretrigger_count=100)
    times: Optional[npt.NDArray[np.float64]] = recording.times
    index: Optional[int] = recording.trigger_index
    del times, index
    return recording.volts


def callbacks(unit: korvex.Unit) -> int:
    blocks: List[npt.NDArray[np.int16]] = []
    settings: korvex.SamplingSettings = unit.start([0], interval_us=100, sample_count=5000)
    rate: Optional[float] = settings.rate_hz
    del rate
    with unit.on_scans(500, blocks.append) as deliveries:
        ended: bool = deliveries.wait(1.0)
        del ended
    return sum(block.shape[1] for block in blocks)


async def streams(unit: korvex.Unit) -> int:
    total = 0
    async for block in unit.stream_async([0, 1], scans=1000, interval_us=100):
        total += block.shape[1]
    recording = await unit.acquire_async([0], trigger_level=1.0, volts=True)
    return total + recording.scans


def main() -> None:
    with korvex.open(0, simulated=True) as unit:
        status: korvex.AcquisitionStatus = unit.status()
        state: korvex.SamplingState = status.state
        del state
        acquire_in_volts(unit)
        callbacks(unit)
        asyncio.run(streams(unit))
        table: Optional[korvex.RangeTable] = unit.ranges
        if table is not None:
            code: int = table.volts_code(0, 1.25)
            del code
        for block in unit.stream([0], scans=100):
            first: npt.NDArray[np.int16] = block[:, :1]
            del first
    recording = korvex.load("scans.h5")
    korvex.save("again.csv", recording, values="codes")
    korvex.plot(recording, "scans.png", volts=True).savefig("copy.png")
    korvex.sim.unit_counter_set(0, True)
    for info in korvex.units(simulated=True):
        print(info["interface_name"])
    korvex.trace(lambda event: print(event.command, event.duration))
    try:
        korvex.SamplingSettings.create([0], rate_hz=3000, exact_rate=True)
    except korvex.BadParameterError as error:
        print(error.detail, error.code, error.status)
