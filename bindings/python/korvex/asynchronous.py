# SPDX-License-Identifier: MIT
"""Unit.stream_async() and Unit.acquire_async(): the blocking waits of
stream() and acquire() run in the event loop's executor, one step at a time,
so the loop goes on while the unit acquires.

A cancelled task stops the unit (which wakes the thread's wait at once),
lets the step in progress finish and then ends the stream as leaving a
stream() loop does; the step's thread never outlives the unit's stop.
"""

import asyncio
import functools
from typing import TYPE_CHECKING, Any, AsyncIterator, Callable, Generator, Sequence, TypeVar, \
    Union

if TYPE_CHECKING:
    from .recording import Recording
    from .settings import SamplingSettings
    from .unit import Codes, Unit

T = TypeVar("T")

_END = object()


def _next_block(blocks: "Generator[Codes, None, None]") -> Any:
    # StopIteration cannot pass through a future.
    return next(blocks, _END)


async def _step(unit: "Unit", function: Callable[[], T]) -> T:
    """function() in the executor; on cancellation the unit is stopped and
    the step awaited before the cancellation goes on."""
    loop = asyncio.get_running_loop()
    future = loop.run_in_executor(None, function)
    try:
        return await asyncio.shield(future)
    except asyncio.CancelledError:
        unit._interrupt()
        await asyncio.wait([future])
        if not future.cancelled():
            future.exception()  # retrieved: the cancellation is what counts
        raise


async def stream_async(unit: "Unit", channels: "Union[Sequence[int], SamplingSettings]",
                       **options: Any) -> "AsyncIterator[Codes]":
    blocks = unit.stream(channels, **options)
    try:
        while True:
            block = await _step(unit, functools.partial(_next_block, blocks))
            if block is _END:
                return
            yield block
    finally:
        # Stops and clears the unit, off the loop's thread.
        await _step(unit, blocks.close)


async def acquire_async(unit: "Unit", channels: "Union[Sequence[int], SamplingSettings]",
                        **options: Any) -> "Recording":
    return await _step(unit, functools.partial(unit.acquire, channels, **options))
