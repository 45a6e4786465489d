# SPDX-License-Identifier: MIT
"""korvex.stream without sockets: the gap tracking against the cases the
tool's tracker passes too, and the header layout."""

import json
import os
import struct

import numpy as np
import pytest

from korvex import stream

CASES = os.path.join(os.path.dirname(__file__), "..", "stream", "tracker_cases.json")
KINDS = {"block": stream.KIND_BLOCK, "metadata": stream.KIND_METADATA, "end": stream.KIND_END}


def header(kind, session, sequence, first_scan, scan_count, unit_id=3, positions=2,
           trigger_scan=-1, flags=0):
    return stream.Header(KINDS[kind], session, sequence, first_scan, scan_count, unit_id,
                         positions, trigger_scan, flags)


with open(CASES) as f:
    TRACKER_CASES = json.load(f)["cases"]


@pytest.mark.parametrize("case", TRACKER_CASES, ids=[c["name"] for c in TRACKER_CASES])
def test_tracker_shared_cases(case):
    tracker = stream._UnitTracker()
    for i, (message, expected) in enumerate(zip(case["messages"], case["expect"], strict=True)):
        action, gaps = tracker.take(header(*message))
        got = [action, [[g.session, g.first_scan, g.scans, g.cause] for g in gaps]]
        assert got == expected, f"message {i}"
        assert all(g.unit_id == 3 for g in gaps)


def test_header_layout_matches_the_table():
    frame = (b"KVXS" + struct.pack("<HH", 1, 1) + (0x0123456789ABCDEF).to_bytes(8, "little")
             + (5).to_bytes(8, "little") + (1000).to_bytes(8, "little")
             + struct.pack("<IHHqI", 250, 15, 16, 1010, 1) + bytes(12))
    assert len(frame) == 64
    h = stream.header_decode(frame)
    assert (h.kind, h.session, h.sequence, h.first_scan, h.scan_count, h.unit_id, h.positions,
            h.trigger_scan, h.overflow) == (1, 0x0123456789ABCDEF, 5, 1000, 250, 15, 16, 1010,
                                             True)
    for bad in (frame[:63], frame + b"\0", b"XVXS" + frame[4:], frame[:4] + b"\2" + frame[5:],
                frame[:6] + b"\4" + frame[7:], frame[:38] + b"\0\0" + frame[40:]):
        with pytest.raises(stream.StreamFormatError):
            stream.header_decode(bad)


def test_topics():
    cases = {"korvex/unit/0": 0, "korvex/unit/13": 13, "korvex/unit/65535": 65535,
             "korvex/unit/": None, "korvex/unit/01": None, "korvex/unit/65536": None,
             "korvex/unit/1x": None, "korvex/unit/-1": None, "other/unit/1": None,
             "korvex/unit/\u0661": None}
    for topic, unit in cases.items():
        assert stream.topic_unit(topic) == unit, topic


def test_block_codes_are_positions_by_scans():
    zmq = pytest.importorskip("zmq")  # noqa: F841 - Subscription needs it
    sub = stream.Subscription("inproc://korvex-test-unused", warn=False)
    try:
        meta = json.dumps({"channels": [0, 1]}).encode()
        h = lambda kind, seq, first, count: (
            b"KVXS" + struct.pack("<HHQQQIHHqI", 1, kind, 9, seq, first, count, 0, 2, -1, 0)
            + bytes(12))
        assert sub._judge([b"korvex/unit/0", h(2, 0, 0, 0), meta]) is None
        body = np.array([[0, 1], [2, 3], [4, 5]], dtype="<i2").tobytes()  # 3 scans x 2 positions
        block = sub._judge([b"korvex/unit/0", h(1, 0, 0, 3), body])
        assert block.codes.dtype == np.int16
        np.testing.assert_array_equal(block.codes, [[0, 2, 4], [1, 3, 5]])
        assert block.metadata == {"channels": [0, 1]} and block.gaps == []
        # A body of the wrong size is refused; the next block shows the gap.
        assert sub._judge([b"korvex/unit/0", h(1, 1, 3, 3), body[:-2]]) is None
        assert sub.refused == 1
        block = sub._judge([b"korvex/unit/0", h(1, 2, 6, 3), body])
        assert [(g.first_scan, g.scans) for g in block.gaps] == [(3, 3)]
        assert sub.scans_lost == 3
    finally:
        sub.close()
