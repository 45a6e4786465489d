# SPDX-License-Identifier: MIT
"""Unit.stream_async() and Unit.acquire_async(): the same scans as their
blocking twins, with the event loop free meanwhile."""

import asyncio

import numpy as np
import pytest

import korvex
from korvex import ClockSource, TriggerMode, sim

from conftest import clock_paced, clock_pacing, counter_codes

SETTINGS = dict(trigger_mode=TriggerMode.EXTERNAL, interval_us=30, pretrigger_count=40,
                sample_count=3000)
# Twice the rings' length, on a clock the test paces so that they never hold
# more than half of it: the streams wrap the rings however late they fetch.
STREAMED = dict(SETTINGS, clock_source=ClockSource.EXTERNAL, scans=6000, block_scans=700)


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 30))


def test_async_and_sync_streams_give_the_same_scans(unit):
    sim.unit_trigger_pulse(0, 200, 1)
    blocks = []
    with clock_pacing(0, 160, 1500, lambda: sum(block.shape[1] for block in blocks)):
        blocks.extend(unit.stream([0, 1, 2], **STREAMED))
    synchronous = np.concatenate(blocks, axis=1)

    async def collect():
        pace = clock_paced(0, 160, 1500)
        ticks = 0
        blocks = []

        async def ticker():
            # The clock runs only while this does: the loop must be free.
            nonlocal ticks
            while True:
                ticks += 1
                pace(sum(block.shape[1] for block in blocks))
                await asyncio.sleep(0.001)

        beside = asyncio.ensure_future(ticker())
        async for block in unit.stream_async([0, 1, 2], **STREAMED):
            blocks.append(block)
        beside.cancel()
        return blocks, ticks

    blocks, ticks = run(collect())
    asynchronous = np.concatenate(blocks, axis=1)
    np.testing.assert_array_equal(asynchronous, synchronous)
    np.testing.assert_array_equal(asynchronous, counter_codes(160, 6000, 3))
    assert all(0 < block.shape[1] <= 700 for block in blocks)
    assert ticks > 1  # the loop ran while the stream waited
    assert not sim.unit_sampling(0)


def test_acquire_async_gives_the_recording_of_acquire(unit):
    sim.unit_trigger_pulse(0, 500, 1)
    synchronous = unit.acquire([0, 5], **SETTINGS)
    asynchronous = run(unit.acquire_async([0, 5], **SETTINGS))
    assert isinstance(asynchronous, korvex.Recording)
    np.testing.assert_array_equal(asynchronous.codes, synchronous.codes)
    np.testing.assert_array_equal(asynchronous.volts, synchronous.volts)
    assert asynchronous.trigger_index == synchronous.trigger_index == 40


@pytest.mark.parametrize("how", ["stream", "acquire"])
def test_cancelling_the_task_stops_the_unit(unit, how):
    async def main():
        if how == "stream":
            async def consume():
                async for _ in unit.stream_async([0], trigger_mode=TriggerMode.EXTERNAL,
                                                 interval_us=100, timeout=None):
                    pass
            task = asyncio.ensure_future(consume())
        else:
            task = asyncio.ensure_future(unit.acquire_async(
                [0], trigger_mode=TriggerMode.EXTERNAL, interval_us=100, trigger_timeout=None))
        while not sim.unit_sampling(0):
            await asyncio.sleep(0.001)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    run(main())
    assert not sim.unit_sampling(0)
    assert unit.status().count == 0
