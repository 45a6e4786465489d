# SPDX-License-Identifier: MIT
"""Unit.on_scans(): a callback with every N scans, on a thread of the
binding's own.

The library's worker only fills the rings; it never calls Python. The
delivery thread made here waits for N scans (korvex.waiting), fetches them
and calls the callback, block after block, so the callback never runs on the
library's worker nor on the thread that asked for it, and one slow call
delays the next delivery, never a scan: what the callback has not taken yet
stays in the rings. They hold sample_count scans; once they are full the
acquisition ends, the scans they hold are delivered, and the delivery ends
with AcquisitionEndedError.
"""

import threading
from typing import TYPE_CHECKING, Any, Callable, Iterator, Optional

if TYPE_CHECKING:
    from .unit import Codes, Unit


class ScanCallbacks:
    """The deliveries of Unit.on_scans(): ``thread`` (the threading.Thread
    that calls the callback), ``scans`` (scans per block), ``delivered``
    (scans passed to the callback so far), ``error`` (what ended the
    deliveries, or None), ``running``. Use it as a context manager: leaving
    the block stops the deliveries and raises what ended them."""

    def __init__(self, unit: "Unit", scans: int, callback: "Callable[[Codes], Any]",
                 blocks: "Iterator[Codes]") -> None:
        self.scans = scans
        self.delivered = 0
        self.error: Optional[BaseException] = None
        self._unit = unit
        self._callback = callback
        self._blocks = blocks
        self._stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True,
                                       name=f"korvex-unit{unit.id}-on-scans")

    def start(self) -> None:
        self.thread.start()

    @property
    def running(self) -> bool:
        return self.thread.is_alive()

    def _run(self) -> None:
        try:
            for block in self._blocks:
                if self._stopping.is_set():
                    break
                self._callback(block)
                self.delivered += block.shape[1]
        except BaseException as error:  # noqa: BLE001 - handed to wait()
            self.error = error
        finally:
            # Stops and clears the unit, as leaving a stream does.
            close = getattr(self._blocks, "close", None)
            if close is not None:
                close()
            self._unit._callbacks_ended(self)

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Waits until the deliveries end (the acquisition stopped or ended,
        or stop()); True once they have, False when `timeout` seconds passed
        first. Raises what ended them otherwise than a stop: an exception of
        the callback, AcquisitionEndedError (the rings filled up),
        AcquisitionTimeoutError, SampleOverflowError."""
        if threading.current_thread() is self.thread:
            raise RuntimeError("wait() called from the callback itself would never return")
        self.thread.join(timeout)
        if self.thread.is_alive():
            return False
        if self.error is not None:
            raise self.error
        return True

    def stop(self) -> None:
        """Stops the unit's acquisition and the deliveries (no callback for
        the scans still in the rings), and waits for a callback in progress
        to return, unless called from the callback itself."""
        self._stopping.set()
        self._unit._interrupt()
        if threading.current_thread() is not self.thread:
            self.thread.join()

    def __enter__(self) -> "ScanCallbacks":
        return self

    def __exit__(self, exc_type: Any, exc: Any, traceback: Any) -> None:
        self.stop()
        if exc_type is None and self.error is not None:
            raise self.error

    def __repr__(self) -> str:
        state = "running" if self.running else "ended"
        return (f"<korvex ScanCallbacks of unit {self._unit.id}: every {self.scans} scans, "
                f"{self.delivered} delivered ({state})>")
