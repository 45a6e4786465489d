# SPDX-License-Identifier: MIT
"""Several units as one acquisition.

Units whose external clock inputs share one clock and whose trigger inputs
share one trigger line (or one unit's trigger wired to the others') run as
one Group: ``korvex.open([0, 1, 2])``. Every member starts before the clock
runs, so scan k of each is the same clock edge, and the group fetches
aligned rows: row r of every member is the same edge, and the triggering
scan is row ``pretrigger_count`` of all (nothing is fetched until every
member has triggered; after that each fetch takes from every member only
the count that every member holds). A member that overflows or stops
delivering scans (unplugged, lost, its rings full) ends the group's run
with GroupEndedError naming it: the rows every member delivered before are
kept, none after.

The units' own clocks drift apart, so a group refuses them, and it refuses
every trigger but the external one, which alone fires on the same edge of
every member.

    with korvex.open([0, 1, 2, 3], simulated=True) as group:
        recording = group.acquire([0, 1], clock_source=korvex.ClockSource.EXTERNAL,
                                  trigger_mode=korvex.TriggerMode.EXTERNAL,
                                  pretrigger_count=10, sample_count=1000)
    recording.codes          # (4 units x 2 positions, 1000): unit 0's rows first
    recording.metadata["units"][2]["positions"]   # ["u2.ch0", "u2.ch1"]
"""

from __future__ import annotations

import datetime
import time
from collections.abc import Callable, Sequence
from pathlib import Path
from types import TracebackType
from typing import Any

import numpy as np
import numpy.typing as npt

from . import recording as _recording
from .ranges import RangeTable
from .settings import ClockSource, SamplingSettings, SamplingState, TriggerMode
from .unit import AcquisitionStatus, Unit

_SHARED_TRIGGERS = (TriggerMode.EXTERNAL, TriggerMode.EXTERNAL_ALT)
_POLL_SECONDS = 0.005


class GroupEndedError(RuntimeError):
    """A member ended the group's run: its sample memory overflowed, or it
    stopped delivering scans. ``unit_id`` names it, ``reason`` says why,
    ``rows`` is how many aligned rows the group delivered before, and
    ``recording`` (from Group.acquire) holds them."""

    def __init__(self, unit_id: int, reason: str, rows: int) -> None:
        super().__init__(f"unit {unit_id} {reason}: the group's run ended after {rows} rows")
        self.unit_id = unit_id
        self.reason = reason
        self.rows = rows
        self.recording: _recording.Recording | None = None


class Group:
    """Open units run as one acquisition. Obtain it with korvex.open([...])."""

    def __init__(self, unit_ids: Sequence[int], simulated: bool = False,
                 library: str | Path | None = None,
                 ranges: str | Path | RangeTable | None = None) -> None:
        ids = [int(unit_id) for unit_id in unit_ids]
        if not ids or len(set(ids)) != len(ids):
            raise ValueError(f"a group needs distinct unit IDs, not {list(unit_ids)}")
        self.units: tuple[Unit, ...] = ()
        opened: list[Unit] = []
        try:
            for unit_id in ids:
                opened.append(Unit(unit_id, simulated=simulated, library=library, ranges=ranges))
        except BaseException:
            for unit in opened:
                unit.close()
            raise
        self.units = tuple(opened)
        self._settings: SamplingSettings | None = None
        self._triggered = False
        self._rows = 0
        self._ended: GroupEndedError | None = None  # raised once its rows are out

    @property
    def unit_ids(self) -> tuple[int, ...]:
        return tuple(unit.id for unit in self.units)

    @property
    def settings(self) -> SamplingSettings | None:
        """The SamplingSettings every member was started with, or None."""
        return self._settings

    # ---- lifetime -------------------------------------------------------

    def close(self) -> None:
        """Stops and closes every member, all of them even when one fails
        (a lost unit's stop does); the first failure is raised after."""
        self._each(Unit.close)

    def _each(self, action: Callable[[Unit], object]) -> None:
        first: BaseException | None = None
        for unit in self.units:
            try:
                action(unit)
            except Exception as error:  # noqa: BLE001 - the others all the same
                first = first or error
        if first is not None:
            raise first

    def __enter__(self) -> Group:
        return self

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 traceback: TracebackType | None) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<korvex.Group units {list(self.unit_ids)}>"

    # ---- acquisition ----------------------------------------------------

    def start(self, channels: Sequence[int] | SamplingSettings, **settings: Any) -> SamplingSettings:
        """Starts every member with the same settings (those of
        Unit.start) and returns them. The clock must not run before this
        returns: a member started after an edge would have that edge's
        successor as its scan 0. Needs ClockSource.EXTERNAL and
        TriggerMode.EXTERNAL or EXTERNAL_ALT."""
        record: SamplingSettings = (channels if isinstance(channels, SamplingSettings)
                                    else SamplingSettings.create(channels, **settings))
        if record.clock_source != ClockSource.EXTERNAL:
            raise ValueError("a group needs one external clock on every unit "
                             "(clock_source=ClockSource.EXTERNAL): the units' own clocks drift "
                             "apart, so their rows would not line up")
        if record.trigger_mode not in _SHARED_TRIGGERS:
            raise ValueError("a group needs the trigger line on every unit (TriggerMode.EXTERNAL "
                             "or EXTERNAL_ALT): any other trigger fires on a different scan of "
                             "each unit")
        started: list[Unit] = []
        try:
            for unit in self.units:
                self._settings = unit.start(record)
                started.append(unit)
        except BaseException:
            for unit in started:
                unit.stop()
            raise
        self._triggered = False
        self._rows = 0
        self._ended = None
        return record

    def stop(self) -> None:
        """Stops every member, all of them even when one fails; scans in the
        rings stay readable. The first failure is raised after."""
        self._each(Unit.stop)

    def clear(self) -> None:
        """Ends every member's worker and frees its buffers."""
        self._each(Unit.clear)

    def status(self) -> tuple[AcquisitionStatus, ...]:
        """Every member's AcquisitionStatus, in order."""
        return tuple(unit.status() for unit in self.units)

    def read(self, max_rows: int | None = None) -> npt.NDArray[np.int16]:
        """Fetches up to `max_rows` aligned rows as an int16 array of shape
        (members x positions, rows): member 0's positions first. No row
        before every member has triggered; then the first row is row 0 of
        the run, the triggering scan at row pretrigger_count. Raises
        GroupEndedError once a member has overflowed (no row fetched after
        it) or, after its last rows have been delivered, once a member has
        stopped delivering scans."""
        if self._settings is None:
            raise RuntimeError(f"no acquisition was started through {self!r}")
        positions = self._settings.channel_count
        empty = np.empty((positions * len(self.units), 0), dtype=np.int16)
        if self._ended is not None:
            raise self._ended
        statuses = self.status()
        for unit, status in zip(self.units, statuses):
            if status.overflow:
                # Its scans after the gap are later edges than the others'
                # at the same row.
                self._ended = GroupEndedError(unit.id, "overflowed its sample memory",
                                              self._rows)
                raise self._ended
        ring = self._settings.sample_count
        triggered = []
        for unit, status in zip(self.units, statuses):
            stopped = status.state == SamplingState.STOPPED
            member_triggered = (status.state == SamplingState.TRIGGERED or
                                (stopped and (self._triggered or status.count == ring)))
            if stopped and not member_triggered:
                self._ended = GroupEndedError(unit.id, "ended its acquisition before the trigger",
                                              self._rows)
                raise self._ended
            triggered.append(member_triggered)
        if not all(triggered):
            return empty
        self._triggered = True
        rows = min(status.count for status in statuses)
        if max_rows is not None:
            rows = min(rows, int(max_rows))
        blocks = [unit.read(rows) for unit in self.units]
        for unit, block in zip(self.units, blocks):
            if block.shape[1] != rows:
                raise RuntimeError(f"unit {unit.id} delivered {block.shape[1]} of the {rows} "
                                   "scans it held")
        self._rows += rows
        for unit, status in zip(self.units, statuses):
            # Ended, and every row it held is out: the next read says so.
            if status.state == SamplingState.STOPPED and rows == status.count:
                reason = ("filled its rings before they were fetched" if status.count == ring
                          else "stopped delivering scans (unplugged or lost)")
                self._ended = GroupEndedError(unit.id, reason, self._rows)
                break
        return np.concatenate(blocks, axis=0) if rows else empty

    def acquire(self, channels: Sequence[int] | SamplingSettings, *, timeout: float = 5.0,
                started: Callable[[], None] | None = None,
                **settings: Any) -> _recording.Recording:
        """Starts every member, calls `started` (where a test starts the
        simulated line's clock), collects sample_count aligned rows, stops
        and returns them as one Recording whose metadata's "units" names
        each member, its calibration and its positions ("u0.ch4").
        `timeout` bounds the wait for the trigger and for each row after it
        (TimeoutError). A member's end raises GroupEndedError, its
        ``recording`` holding the rows before."""
        record = self.start(channels, **settings)
        start_time = datetime.datetime.now(datetime.timezone.utc)
        if started is not None:
            started()
        blocks: list[npt.NDArray[np.int16]] = []
        collected = 0
        waited_since = time.monotonic()
        ending = True
        try:
            while collected < record.sample_count:
                try:
                    block = self.read(record.sample_count - collected)
                except GroupEndedError as ended:
                    ended.recording = self._recording(blocks, record, start_time)
                    raise
                if block.shape[1]:
                    blocks.append(block)
                    collected += block.shape[1]
                    waited_since = time.monotonic()
                elif time.monotonic() - waited_since > timeout:
                    raise TimeoutError(f"{self!r}: no row for {timeout} s after row {collected}")
                else:
                    time.sleep(_POLL_SECONDS)
            ending = False
        finally:
            if ending:
                # The error in flight says what ended the run; a lost
                # member's failing stop would only hide it.
                try:
                    self.stop()
                except Exception:  # noqa: BLE001
                    pass
        self.stop()
        return self._recording(blocks, record, start_time)

    def _recording(self, blocks: list[npt.NDArray[np.int16]], record: SamplingSettings,
                   start_time: datetime.datetime) -> _recording.Recording:
        positions = record.channel_count
        codes = (np.concatenate(blocks, axis=1) if blocks
                 else np.empty((positions * len(self.units), 0), dtype=np.int16))
        members = []
        for unit in self.units:
            members.append(_recording.acquisition_metadata(record, unit.ranges,
                                                           _recording.unit_identity(unit),
                                                           start_time))
        metadata: dict[str, Any] = dict(members[0])
        for key in ("channels", "ranges", "range_names", "volts_at_code_0", "volts_at_code_4095"):
            values = [member.get(key) for member in members]
            metadata[key] = (None if any(value is None for value in values)
                             else [item for value in values if value is not None
                                   for item in value])
        if metadata["volts_at_code_0"] is None:
            metadata["values"] = "codes"
        metadata["units"] = [{
            "unit_id": member["unit_id"],
            "interface_name": member["interface_name"],
            "calibration_source": member["calibration_source"],
            "calibration_offsets": member["calibration_offsets"],
            "calibration_gains": member["calibration_gains"],
            "positions": [f"u{member['unit_id']}.ch{channel}" for channel in member["channels"]],
            "channels": member["channels"],
            "ranges": member["ranges"],
            "range_names": member.get("range_names"),
        } for member in members]
        metadata["trigger_index"] = record.pretrigger_count if self._triggered else None
        metadata["scans"] = codes.shape[1]
        metadata["overflow"] = any(status.overflow for status in self.status())
        return _recording.Recording(codes, metadata)
