# SPDX-License-Identifier: MIT
"""A recording: the codes of an acquisition with what it takes to read them.

Arrays are (positions, scans): row k holds list position k. ``codes`` are the
library's int16 codes; ``volts`` (float64) and ``times`` (float64 seconds
from the triggering scan, one per scan) follow from them and the metadata,
computed when first asked for. ``metadata`` holds the keys of METADATA_KEYS,
the same in every file the package and the korvex tool write.
"""

import datetime
import json
from pathlib import Path
from typing import TYPE_CHECKING, Any, Dict, List, Mapping, Optional, Tuple

import numpy as np
import numpy.typing as npt

from .settings import ClockSource, SamplingSettings, TriggerMode

if TYPE_CHECKING:
    from .ranges import RangeTable
    from .unit import Unit

Metadata = Dict[str, Any]
FloatArray = npt.NDArray[np.float64]

# recording_keys.json beside this file is the one list of the metadata keys,
# the korvex tool's too (a link to tools/recording/recording_keys.json in a
# checkout, a copy in a built package).
_KEY_TABLE = json.loads((Path(__file__).resolve().parent / "recording_keys.json")
                        .read_text(encoding="utf-8"))

FORMAT_VERSION: int = _KEY_TABLE["format_version"]

# Every metadata key in the order files carry them, with its value's type
# (int, float, bool, str, or a list of them: "int[]"); a recorded stream's
# own keys (korvex record's) are not among them. Any key may be None where
# it is not known.
METADATA_KEYS: Tuple[Tuple[str, str], ...] = tuple(
    (key["name"], key["type"]) for key in _KEY_TABLE["keys"] if not key["stream_only"])
METADATA_TYPES = dict(METADATA_KEYS)

TRIGGER_MODE_NAMES: Dict[int, str] = {
    TriggerMode.SOFTWARE: "software",
    TriggerMode.EXTERNAL: "external",
    TriggerMode.EXTERNAL_ALT: "external-alt",
    TriggerMode.RISING: "rising",
    TriggerMode.FALLING: "falling",
    TriggerMode.ABOVE: "above",
    TriggerMode.BELOW: "below",
}
LEVEL_MODES = (TriggerMode.RISING, TriggerMode.FALLING, TriggerMode.ABOVE, TriggerMode.BELOW)

TIME_FROM_TRIGGER = "seconds from the triggering scan"
TIME_EXTERNAL_CLOCK = "external clock: no time, scan index only"


def writer_name() -> str:
    from . import __version__

    return f"korvex-python {__version__}"


def utc_text(moment: datetime.datetime) -> str:
    """ISO 8601 in UTC with microseconds and Z: 2026-12-18T20:51:03.123456Z."""
    moment = moment.astimezone(datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def metadata_normalize(metadata: Mapping[str, Any]) -> Metadata:
    """`metadata` with every key of METADATA_KEYS, in their order, values of
    their types (None where unknown); keys of its own come after them."""
    result: Metadata = {}
    for key, kind in METADATA_KEYS:
        result[key] = _typed(metadata.get(key), kind)
    for key, value in metadata.items():
        if key not in result:
            result[key] = value
    return result


def _typed(value: Any, kind: str) -> Any:
    if value is None:
        return None
    if isinstance(value, np.ndarray):
        value = value.tolist()
    elif isinstance(value, np.generic):
        value = value.item()
    if kind == "object[]":
        # A list of JSON objects; HDF5 holds it as its JSON text.
        if isinstance(value, bytes):
            value = value.decode("utf-8")
        return json.loads(value) if isinstance(value, str) else list(value)
    element = kind.rstrip("[]")
    if kind.endswith("[]"):
        return [_scalar(item, element) for item in value]
    return _scalar(value, element)


def _scalar(value: Any, kind: str) -> Any:
    if isinstance(value, np.generic):
        value = value.item()
    if kind == "int":
        return int(value)
    if kind == "float":
        return float(value)
    if kind == "bool":
        return bool(value)
    return value.decode("utf-8") if isinstance(value, bytes) else str(value)


class Recording:
    """Scans of one acquisition (or read from a file).

    ``codes``: int16 (positions, scans). ``volts``: float64 (positions,
    scans), or None without a range table (or when codes only were asked
    for). ``times``: float64 (scans,) seconds from the triggering scan, or
    None with the external clock or without a triggering scan.
    ``metadata``: dict of METADATA_KEYS. ``trigger_index``: index of the
    triggering scan, or None.

    It stands in for its codes array: np.asarray(recording), indexing,
    ``shape``, ``dtype`` and ``len`` act on ``codes``.
    """

    def __init__(self, codes: npt.ArrayLike, metadata: Optional[Mapping[str, Any]] = None, *,
                 volts: Optional[npt.ArrayLike] = None,
                 times: Optional[npt.ArrayLike] = None) -> None:
        array = np.asarray(codes)
        if array.ndim != 2:
            raise ValueError(f"codes must be (positions, scans), not of shape {array.shape}")
        self.codes: npt.NDArray[np.int16] = array.astype(np.int16, copy=False)
        self.metadata = metadata_normalize(metadata or {})
        self._volts: Optional[FloatArray] = (
            None if volts is None else np.asarray(volts, dtype=np.float64))
        self._times: Optional[FloatArray] = (
            None if times is None else np.asarray(times, dtype=np.float64))
        if self._volts is not None and self._volts.shape != self.codes.shape:
            raise ValueError(f"volts of shape {self._volts.shape} for codes of shape "
                             f"{self.codes.shape}")

    @property
    def trigger_index(self) -> Optional[int]:
        return self.metadata["trigger_index"]

    @property
    def positions(self) -> int:
        return self.codes.shape[0]

    @property
    def scans(self) -> int:
        return self.codes.shape[1]

    @property
    def has_volts(self) -> bool:
        """Whether ``volts`` gives an array (without computing it)."""
        return self._volts is not None or (
            self.metadata["values"] != "codes" and self.metadata["volts_at_code_0"] is not None
            and self.metadata["volts_at_code_4095"] is not None)

    @property
    def volts(self) -> Optional[FloatArray]:
        if self._volts is None and self.has_volts:
            self._volts = codes_to_volts(self.codes, self.metadata["volts_at_code_0"],
                                         self.metadata["volts_at_code_4095"])
        return self._volts

    @property
    def times(self) -> Optional[FloatArray]:
        if self._times is None:
            interval = self.metadata["interval_us"]
            trigger = self.trigger_index
            if (self.metadata["clock"] != "external" and interval is not None
                    and trigger is not None):
                self._times = (np.arange(self.scans, dtype=np.float64) - trigger) * interval / 1e6
        return self._times

    # ---- standing in for the codes array ----------------------------------

    def __array__(self, dtype: Any = None, copy: Optional[bool] = None) -> Any:
        if dtype is None or np.dtype(dtype) == self.codes.dtype:
            return self.codes.copy() if copy else self.codes
        return self.codes.astype(dtype)

    def __getitem__(self, index: Any) -> Any:
        return self.codes[index]

    def __len__(self) -> int:
        return len(self.codes)

    @property
    def shape(self) -> Tuple[int, ...]:
        return self.codes.shape

    @property
    def dtype(self) -> "np.dtype[np.int16]":
        return self.codes.dtype

    @property
    def ndim(self) -> int:
        return 2

    def __repr__(self) -> str:
        has = "codes, volts" if self.has_volts else "codes"
        return (f"<korvex Recording: {self.positions} positions x {self.scans} scans ({has}), "
                f"trigger at {self.trigger_index}>")


def codes_to_volts(codes: npt.ArrayLike, volts_at_code_0: npt.ArrayLike,
                   volts_at_code_4095: npt.ArrayLike) -> FloatArray:
    """Volts of (positions, scans) codes, each row with its own span: the
    range table's conversion, v0 + code * (v4095 - v0) / 4095."""
    low = np.asarray(volts_at_code_0, dtype=np.float64)[:, np.newaxis]
    high = np.asarray(volts_at_code_4095, dtype=np.float64)[:, np.newaxis]
    return low + np.asarray(codes, dtype=np.float64) * (high - low) / 4095


def volts_to_codes(volts: npt.ArrayLike, volts_at_code_0: npt.ArrayLike,
                   volts_at_code_4095: npt.ArrayLike) -> npt.NDArray[np.int16]:
    """The codes that volts converted from codes came from (nearest code)."""
    low = np.asarray(volts_at_code_0, dtype=np.float64)[:, np.newaxis]
    high = np.asarray(volts_at_code_4095, dtype=np.float64)[:, np.newaxis]
    exact = (np.asarray(volts, dtype=np.float64) - low) * 4095 / (high - low)
    return np.clip(np.floor(exact + 0.5), 0, 4095).astype(np.int16)


def acquisition_metadata(settings: SamplingSettings, table: "Optional[RangeTable]",
                         identity: Mapping[str, Any], start_time: datetime.datetime) -> Metadata:
    """The metadata of an acquisition with `settings` (a SamplingSettings),
    as known at its start: `table` the unit's RangeTable or None,
    `identity` the unit's identity keys (unit_identity), `start_time` an
    aware datetime. The keys known only at the end are None."""
    internal = settings.clock_source == ClockSource.INTERNAL
    mode = TriggerMode(settings.trigger_mode)
    ranges = settings.ranges
    level = mode in LEVEL_MODES
    metadata: Metadata = {
        "format_version": FORMAT_VERSION,
        "writer": writer_name(),
        "start_time_utc": utc_text(start_time),
        "channels": settings.channels,
        "ranges": ranges,
        "values": "codes",
        "clock": "internal" if internal else "external",
        "interval_us": settings.interval_us if internal else None,
        "rate_hz": 1e6 / settings.interval_us if internal else None,
        "time_reference": TIME_FROM_TRIGGER if internal else TIME_EXTERNAL_CLOCK,
        "trigger_mode": TRIGGER_MODE_NAMES[mode],
        "trigger_level_code": settings.trigger_level if level else None,
        "trigger_position": settings.trigger_channel if level else None,
        "pretrigger_count": settings.pretrigger_count,
    }
    metadata.update(identity)
    if table is not None:
        entries = [table[number] for number in ranges]
        metadata.update({
            "range_names": [entry.name for entry in entries],
            "volts_at_code_0": [entry.volts_at_code_0 for entry in entries],
            "volts_at_code_4095": [entry.volts_at_code_4095 for entry in entries],
            "range_table": table.source,
            "values": "codes+volts",
        })
        if level and 0 <= settings.trigger_channel < len(ranges):
            watched = ranges[settings.trigger_channel]
            metadata["trigger_level_volts"] = table.code_volts(watched, settings.trigger_level)
    return metadata


def unit_identity(unit: "Unit") -> Metadata:
    """The metadata keys that identify an open unit and the library."""
    info = unit.info
    return {
        "unit_id": info["unit_id"],
        "library_version": unit.library.version,
        "interface_name": info["interface_name"],
        "calibration_source": info["calibration_source"],
        "calibration_offsets": info["offsets"],
        "calibration_gains": info["gains"],
    }
