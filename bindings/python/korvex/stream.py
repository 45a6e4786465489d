# SPDX-License-Identifier: MIT
"""Subscribing to an acquisition that ``korvex publish`` sends over ZeroMQ.

    import korvex
    with korvex.subscribe("tcp://daq-host:5560", topic="korvex/unit/0") as blocks:
        for block in blocks:
            print(block.unit_id, block.first_scan, block.codes.shape)  # (positions, scans)
        print(blocks.gaps, blocks.scans_lost)

Each message has three frames: the topic ``korvex/unit/<id>``, a 64-byte
header (fixed little-endian layout, HEADER below) and a body: the block's
int16 codes (scans x positions, little-endian), the metadata as a JSON
object, or nothing for the end of the unit's stream.

A subscriber reads a unit's blocks from its next metadata message on (what
came before is not a gap: it joined late). From then on every block must
carry the next sequence number and scan index; when one does not, the scans
between were sent and never arrived (a full queue drops whole messages), and
a Gap says which. A new session number is a publisher restart, always a gap:
the old stream's tail from the last scan received (its length unknown unless
its end message arrived) and the new stream's scans before the first one
read. Gaps are issued as StreamGapWarning too. Needs pyzmq (Debian:
python3-zmq).
"""

import dataclasses
import json
import struct
import warnings
from typing import List, Optional

import numpy as np

TOPIC_PREFIX = "korvex/unit/"
LAYOUT_VERSION = 1
MAGIC = b"KVXS"
# magic, version, kind, session, sequence, first scan, scan count, unit ID,
# positions, triggering scan (-1: not in this block), flags, time of the
# block's first scan (ns since the epoch, UTC; 0: not known), 4 reserved bytes.
HEADER = struct.Struct("<4sHHQQQIHHqIQ4x")
KIND_BLOCK, KIND_METADATA, KIND_END = 1, 2, 3
FLAG_OVERFLOW, FLAG_SESSION_START = 1, 2


class StreamGapWarning(UserWarning):
    """Scans of a published stream did not arrive (see Gap)."""


class StreamFormatError(ValueError):
    """A message that is not a Korvex stream message this reader knows."""


@dataclasses.dataclass(frozen=True)
class Header:
    kind: int
    session: int
    sequence: int
    first_scan: int
    scan_count: int
    unit_id: int
    positions: int
    trigger_scan: int
    flags: int
    time_ns: int = 0

    @property
    def overflow(self):
        return bool(self.flags & FLAG_OVERFLOW)


@dataclasses.dataclass(frozen=True)
class Gap:
    """Scans of stream `session` of unit `unit_id` that never arrived: from
    `first_scan` on, `scans` of them (None: a stream's tail of unknown length,
    cut off by a restart). cause: "lost" or "restart"."""
    unit_id: int
    session: int
    first_scan: int
    scans: Optional[int]
    cause: str

    def as_dict(self, row):
        """The entry of a recording's `gaps` key; row: rows before the gap."""
        return {"row": row, "session": f"{self.session:016x}", "first_scan": self.first_scan,
                "scans": self.scans, "cause": self.cause}


@dataclasses.dataclass
class Block:
    """One block of a unit's stream: codes (positions, scans) int16, its
    first scan's index in the stream, the triggering scan's index when it is
    in this block (else None), the overflow flag, the unit's metadata, and
    the gaps found just before it."""
    unit_id: int
    session: int
    sequence: int
    first_scan: int
    codes: np.ndarray
    trigger_scan: Optional[int]
    overflow: bool
    metadata: dict
    gaps: List[Gap]
    header: Header


def header_decode(frame):
    """The Header in a 64-byte frame; StreamFormatError for anything else."""
    if len(frame) != HEADER.size:
        raise StreamFormatError(f"a header of {len(frame)} bytes (expected {HEADER.size})")
    (magic, version, kind, session, sequence, first_scan, scan_count, unit_id, positions,
     trigger_scan, flags, time_ns) = HEADER.unpack(frame)
    if magic != MAGIC:
        raise StreamFormatError("not a Korvex stream header")
    if version != LAYOUT_VERSION:
        raise StreamFormatError(f"header layout version {version} (this reader knows "
                                f"{LAYOUT_VERSION})")
    if kind not in (KIND_BLOCK, KIND_METADATA, KIND_END):
        raise StreamFormatError(f"unknown message kind {kind}")
    if positions == 0:
        raise StreamFormatError("a header with no positions")
    return Header(kind, session, sequence, first_scan, scan_count, unit_id, positions,
                  trigger_scan, flags, time_ns)


def topic_unit(topic):
    """The unit ID of "korvex/unit/<id>", else None."""
    if not topic.startswith(TOPIC_PREFIX):
        return None
    digits = topic[len(TOPIC_PREFIX):]
    if not digits.isdigit() or not digits.isascii() or (len(digits) > 1 and digits[0] == "0"):
        return None
    value = int(digits)
    return value if value <= 0xFFFF else None


class _UnitTracker:
    """One unit's stream followed from its headers, as the tool's
    UnitTracker does: returns what a message means and the gaps before it."""

    def __init__(self):
        self.session = None
        self.ready = False
        self.ended = False
        self.restarted = False
        self.next_sequence = 0
        self.next_scan = 0

    def take(self, header):
        gaps = []
        if self.session is not None and header.session != self.session:
            if not self.ended:
                gaps.append(Gap(header.unit_id, self.session, self.next_scan, None, "restart"))
            self.restarted, self.ready, self.ended = True, False, False
        self.session = header.session

        if not self.ready:
            if header.kind == KIND_BLOCK:
                return "skip", gaps
            if self.restarted:
                gaps.append(Gap(header.unit_id, header.session, 0, header.first_scan, "restart"))
                self.restarted = False
            elif header.kind == KIND_END:
                return "skip", gaps
            self.next_sequence, self.next_scan = header.sequence, header.first_scan
            self.ready = header.kind == KIND_METADATA
            self.ended = header.kind == KIND_END
            return ("metadata" if self.ready else "end"), gaps

        if self.ended or header.sequence < self.next_sequence:
            return "skip", gaps
        if header.sequence > self.next_sequence or header.first_scan > self.next_scan:
            gaps.append(Gap(header.unit_id, header.session, self.next_scan,
                            max(0, header.first_scan - self.next_scan), "lost"))
        if header.kind == KIND_BLOCK:
            self.next_sequence = header.sequence + 1
            self.next_scan = header.first_scan + header.scan_count
            return "block", gaps
        self.next_sequence, self.next_scan = header.sequence, header.first_scan
        if header.kind == KIND_END:
            self.ended = True
            return "end", gaps
        return "metadata", gaps


class Subscription:
    """The blocks of a published acquisition, as korvex.subscribe gives them.

    Iterating yields Blocks until every unit seen has ended its stream (with
    follow=True: on past a restart), or until `timeout` seconds pass without
    a message. gaps: every Gap so far; scans_lost: the scans they count;
    metadata: the latest metadata of each unit ID; refused: messages that
    could not be read."""

    def __init__(self, endpoint, topic=None, *, hwm=10000, timeout=None, follow=False,
                 warn=True, receive_buffer=None):
        try:
            import zmq
        except ImportError as error:
            raise ImportError("korvex.subscribe needs pyzmq (Debian: python3-zmq, or pip "
                              "install korvex[stream])") from error

        self._zmq = zmq
        self.topic = TOPIC_PREFIX if topic is None else topic
        self._only_unit = topic_unit(self.topic)
        self.timeout = timeout
        self.follow = follow
        self.warn = warn
        self.gaps = []
        self.metadata = {}
        self.refused = 0
        self.refusal = None
        self._trackers = {}
        self._context = zmq.Context()
        self._socket = self._context.socket(zmq.SUB)
        self._socket.setsockopt(zmq.RCVHWM, hwm)
        if receive_buffer is not None:
            self._socket.setsockopt(zmq.RCVBUF, receive_buffer)
        self._socket.setsockopt(zmq.LINGER, 0)
        self._socket.setsockopt_string(zmq.SUBSCRIBE, self.topic)
        for one in [endpoint] if isinstance(endpoint, str) else endpoint:
            self._socket.connect(one)

    @property
    def scans_lost(self):
        return sum(gap.scans for gap in self.gaps if gap.scans is not None)

    def all_ended(self):
        return bool(self._trackers) and all(t.ended for t in self._trackers.values())

    def close(self):
        self._socket.close(0)
        self._context.term()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _refuse(self, reason):
        self.refused += 1
        self.refusal = reason

    def __iter__(self):
        while self.follow or not self.all_ended():
            wait_ms = None if self.timeout is None else int(self.timeout * 1000)
            if not self._socket.poll(wait_ms):
                return
            block = self._judge(self._socket.recv_multipart())
            if block is not None:
                yield block

    def _judge(self, frames):
        if len(frames) != 3:
            self._refuse(f"a message of {len(frames)} frames (expected 3)")
            return None
        unit = topic_unit(frames[0].decode("utf-8", "replace"))
        if unit is None:
            self._refuse(f"a message on topic {frames[0]!r}")
            return None
        if self._only_unit is not None and unit != self._only_unit:
            return None  # unit 13 for "korvex/unit/1"
        try:
            header = header_decode(frames[1])
            if header.unit_id != unit:
                raise StreamFormatError(f"a header of unit {header.unit_id} on the topic of "
                                        f"unit {unit}")
            body = frames[2]
            if header.kind == KIND_BLOCK:
                if len(body) != header.scan_count * header.positions * 2:
                    raise StreamFormatError(f"a block of {len(body)} bytes for "
                                            f"{header.scan_count} scans of {header.positions} "
                                            f"positions")
                codes = np.ascontiguousarray(np.frombuffer(body, dtype="<i2").astype(
                    np.int16).reshape(header.scan_count, header.positions).T)
            elif header.kind == KIND_METADATA:
                metadata = json.loads(body)
                if not isinstance(metadata, dict):
                    raise StreamFormatError("metadata that is not a JSON object")
        except (StreamFormatError, ValueError) as error:
            self._refuse(str(error))
            return None

        action, gaps = self._trackers.setdefault(unit, _UnitTracker()).take(header)
        self.gaps.extend(gaps)
        if self.warn:
            for gap in gaps:
                warnings.warn(StreamGapWarning(_describe(gap)), stacklevel=3)
        if action == "metadata":
            self.metadata[unit] = metadata
        if action != "block":
            return None
        trigger = header.trigger_scan if header.trigger_scan >= 0 else None
        return Block(unit, header.session, header.sequence, header.first_scan, codes, trigger,
                     header.overflow, self.metadata.get(unit, {}), gaps, header)


def _describe(gap):
    where = f"unit {gap.unit_id}, stream {gap.session:016x}"
    cause = "the publisher restarted: " if gap.cause == "restart" else ""
    if gap.scans is None:
        return f"{cause}lost the scans from {gap.first_scan} to the stream's end ({where})"
    return f"{cause}lost {gap.scans} scans from scan {gap.first_scan} ({where})"


def subscribe(endpoint, topic=None, *, hwm=10000, timeout=None, follow=False, warn=True,
              receive_buffer=None):
    """Subscribes to `endpoint` ("tcp://host:5560", "ipc://...", or a list
    of them for several publishers) and returns a Subscription, which yields
    the Blocks of every unit on `topic`.

    topic: None for every unit, "korvex/unit/<id>" for that unit alone,
    any other text as a prefix. hwm: messages queued here before ZeroMQ
    drops (which shows as a gap). timeout: seconds without a message that
    end the iteration (None: wait for ever). follow: go on past the end of
    a stream, into a restarted one. warn: issue a StreamGapWarning per gap.
    receive_buffer: the system's socket buffer in bytes (None: its default);
    with hwm it bounds how far this subscriber may fall behind.
    """
    return Subscription(endpoint, topic, hwm=hwm, timeout=timeout, follow=follow, warn=warn,
                        receive_buffer=receive_buffer)

