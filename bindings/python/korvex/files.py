# SPDX-License-Identifier: MIT
"""Recordings in files: CSV, NPY, BIN and HDF5, as the korvex tool writes them.

Files hold scans as rows, (scans, positions); a Recording holds (positions,
scans), so save and load transpose. Every file carries the metadata of
korvex.recording.METADATA_KEYS:

- csv: "# key: <JSON value>" lines, then the header
  "scan,time_s,trigger,<one column per position>" (no time_s with the
  external clock) and one row per scan. A reader takes a key's last
  occurrence, so keys repeated after the rows (a file written while the run
  went on) win.
- npy: the array (int16 codes or float64 volts) and FILE.json, the metadata
  as a JSON object.
- bin: the same array as raw little-endian values, scan after scan, and
  FILE.json; the sidecar says how many positions and which values.
- h5: dataset /codes int16 and, when volts are known, /volts float64, both
  chunked by 1024 scans, deflated at level 4 and extendible; the metadata
  as root attributes (ints int64, floats float64, bools uint8, strings
  variable-length UTF-8, lists 1-D arrays; unknown keys left out). Needs
  h5py.
"""

import csv
import io
import json
import re
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Union

import numpy as np
import numpy.typing as npt

from .ranges import RangeTable
from .recording import (METADATA_KEYS, METADATA_TYPES, Metadata, Recording,
                        metadata_normalize, volts_to_codes)

PathLike = Union[str, Path]

FORMATS = {".csv": "csv", ".npy": "npy", ".bin": "bin", ".raw": "bin", ".h5": "h5",
           ".hdf5": "h5"}
CHUNK_SCANS = 1024
DEFLATE_LEVEL = 4
_CODES_DTYPE: "np.dtype[np.int16]" = np.dtype("<i2")
_VOLTS_DTYPE: "np.dtype[np.float64]" = np.dtype("<f8")
_COLUMN = re.compile(r"ch(\d+)_r(\d+)\b")


def format_of(path: PathLike, format: Optional[str] = None) -> str:  # noqa: A002
    if format is not None:
        if format not in FORMATS.values() and format != "hdf5":
            raise ValueError(f"format {format!r}: expected csv, npy, bin or h5")
        return "h5" if format == "hdf5" else format
    suffix = Path(path).suffix.lower()
    if suffix not in FORMATS:
        raise ValueError(f"{path}: cannot tell the format from the name; give format= "
                         "(csv, npy, bin or h5)")
    return FORMATS[suffix]


def sidecar_path(path: PathLike) -> Path:
    """FILE.json beside FILE (demo.npy: demo.npy.json)."""
    path = Path(path)
    return path.with_name(path.name + ".json")


# ---- save -------------------------------------------------------------------

def save(path: PathLike, recording: Recording, *, format: Optional[str] = None,  # noqa: A002
         values: Optional[str] = None) -> None:
    """Writes `recording` to `path` in the format its name says (.csv, .npy,
    .bin/.raw, .h5/.hdf5) or `format`.

    `values`: "volts" or "codes", what a CSV, NPY or BIN file holds; by
    default volts when the recording has them. An HDF5 file holds the codes
    and, whenever the recording has them, the volts. npy and bin get the
    sidecar FILE.json.
    """
    if not isinstance(recording, Recording):
        raise TypeError(f"save() takes a korvex.Recording, not {type(recording).__name__}")
    kind = format_of(path, format)
    volts = recording.volts
    if values is None:
        values = "codes" if volts is None else "volts"
    if values not in ("codes", "volts"):
        raise ValueError(f"values={values!r}: expected 'codes' or 'volts'")
    if values == "volts" and volts is None:
        raise ValueError("the recording has no volts (no range table is known for it)")
    metadata = dict(recording.metadata)
    metadata["scans"] = recording.scans
    if kind == "h5":
        metadata["values"] = "codes" if volts is None else "codes+volts"
        _h5_save(path, recording.codes, volts, metadata)
        return
    metadata["values"] = values
    array = (recording.codes.astype(_CODES_DTYPE) if values == "codes" or volts is None
             else volts.astype(_VOLTS_DTYPE)).T
    if kind == "csv":
        _csv_save(path, recording, array, metadata)
        return
    if kind == "npy":
        np.save(path, np.ascontiguousarray(array), allow_pickle=False)
    else:
        with open(path, "wb") as file:
            file.write(np.ascontiguousarray(array).tobytes())
    sidecar_path(path).write_text(json.dumps(metadata, indent=2, ensure_ascii=False) + "\n",
                                  encoding="utf-8")


def column_names(metadata: Metadata, values: str, positions: int) -> List[str]:
    """A CSV column per position, as the korvex tool names them:
    "ch4_r3 (±1.25 V) [V]", or "ch4_r3 [code]" without a range table."""
    channels = metadata["channels"] or [None] * positions
    ranges = metadata["ranges"] or [None] * positions
    range_names = metadata["range_names"] or [None] * positions
    unit = " [V]" if values == "volts" else " [code]"
    names = []
    for k in range(positions):
        name = f"ch{channels[k]}" if channels[k] is not None else f"position{k}"
        if ranges[k] is not None:
            name += f"_r{ranges[k]}"
        if range_names[k] is not None:
            name += f" ({range_names[k]})"
        names.append(name + unit)
    return names


def _csv_save(path: PathLike, recording: Recording, rows: npt.NDArray[Any],
              metadata: Metadata) -> None:
    # A time column with the internal clock; nan in it when the trigger did
    # not fire, so there is no scan to count from.
    timed = metadata["clock"] != "external"
    times = recording.times
    trigger = recording.trigger_index
    with open(path, "w", encoding="utf-8", newline="") as file:
        for key, value in metadata.items():
            file.write(f"# {key}: {json.dumps(value, ensure_ascii=False)}\n")
        header = ["scan"] + (["time_s"] if timed else []) + ["trigger"]
        header += column_names(metadata, metadata["values"], recording.positions)
        csv.writer(file, lineterminator="\n").writerow(header)
        # Formatted a column at a time: repr is the shortest text that reads
        # back as the same float.
        show: Callable[[Any], str] = repr
        if metadata["values"] == "codes":
            show = str
        scans = rows.shape[0]
        marks = ["0"] * scans
        if trigger is not None and 0 <= trigger < scans:
            marks[trigger] = "1"
        columns = [list(map(str, range(scans)))]
        if timed:
            columns.append(list(map(repr, times.tolist())) if times is not None
                           else ["nan"] * scans)
        columns.append(marks)
        columns.extend(list(map(show, column)) for column in rows.T.tolist())
        for start in range(0, scans, CHUNK_SCANS):
            block = (column[start:start + CHUNK_SCANS] for column in columns)
            file.write("".join(",".join(fields) + "\n" for fields in zip(*block)))


def _h5_attribute(value: Any, kind: str) -> Any:
    import h5py

    if kind == "int":
        return np.int64(value)
    if kind == "float":
        return np.float64(value)
    if kind == "bool":
        return np.uint8(1 if value else 0)
    if kind == "str":
        return str(value)
    if kind == "int[]":
        return np.asarray(value, dtype=np.int64)
    if kind == "float[]":
        return np.asarray(value, dtype=np.float64)
    if kind == "object[]":
        return json.dumps(value)  # as the tool writes it: the list's JSON text
    return np.asarray(value, dtype=h5py.string_dtype("utf-8"))


def _h5_save(path: PathLike, codes: npt.NDArray[np.int16],
             volts: Optional[npt.NDArray[np.float64]], metadata: Metadata) -> None:
    import h5py

    positions = codes.shape[0]
    with h5py.File(path, "w") as file:
        datasets: List[Any] = [("codes", codes, _CODES_DTYPE), ("volts", volts, _VOLTS_DTYPE)]
        for name, array, dtype in datasets:
            if array is None:
                continue
            file.create_dataset(name, data=np.ascontiguousarray(array.T, dtype=dtype),
                                maxshape=(None, positions), chunks=(CHUNK_SCANS, positions),
                                compression="gzip", compression_opts=DEFLATE_LEVEL)
        for key, value in metadata.items():
            if value is not None and key in METADATA_TYPES:
                file.attrs[key] = _h5_attribute(value, METADATA_TYPES[key])


# ---- load -------------------------------------------------------------------

def load(path: PathLike, *, format: Optional[str] = None,  # noqa: A002
         ranges: Union[RangeTable, PathLike, None] = None) -> Recording:
    """The Recording in a file that save() or the korvex tool wrote, arrays
    back in (positions, scans). With volts only in the file, the codes are
    recovered through the file's range spans; for a file that lacks them (a
    CSV without header comments) pass its range table as `ranges` (a
    korvex.RangeTable or a path)."""
    kind = format_of(path, format)
    table = ranges if ranges is None or isinstance(ranges, RangeTable) else RangeTable.load(ranges)
    if kind == "csv":
        return _csv_load(path, table)
    if kind == "h5":
        return _h5_load(path, table)
    metadata = _sidecar_load(path, required=kind == "bin")
    if kind == "npy":
        array = np.load(path, allow_pickle=False)
    else:
        dtype: "np.dtype[Any]" = _CODES_DTYPE
        if metadata.get("values") == "volts":
            dtype = _VOLTS_DTYPE
        positions = len(metadata.get("channels") or ())
        if positions == 0:
            raise ValueError(f"{sidecar_path(path)}: no channels, so the positions of "
                             f"{path} are not known")
        array = np.fromfile(path, dtype=dtype).reshape(-1, positions)
    if array.ndim == 1:
        array = array[:, np.newaxis]
    if array.ndim != 2:
        raise ValueError(f"{path}: an array of shape {array.shape}, not (scans, positions)")
    metadata.setdefault("values", "volts" if array.dtype.kind == "f" else "codes")
    return _recording_from(array.T, metadata, path, table)


def _sidecar_load(path: PathLike, required: bool) -> Dict[str, Any]:
    sidecar = sidecar_path(path)
    try:
        text = sidecar.read_text(encoding="utf-8")
    except FileNotFoundError:
        if required:
            raise ValueError(f"{path}: the sidecar {sidecar} that describes it is "
                             "missing") from None
        return {}
    try:
        metadata = json.loads(text)
    except json.JSONDecodeError as error:
        raise ValueError(f"{sidecar}: not JSON ({error})") from None
    if not isinstance(metadata, dict):
        raise ValueError(f"{sidecar}: not a JSON object")
    return metadata


def _recording_from(values: npt.NDArray[Any], metadata: Dict[str, Any], path: PathLike,
                    table: Optional[RangeTable],
                    times: Optional[npt.NDArray[np.float64]] = None) -> Recording:
    """A Recording from the (positions, scans) `values` of a file: codes, or
    volts of which the codes are recovered. `table` gives the spans a file
    lacks."""
    if table is not None and metadata.get("volts_at_code_0") is None:
        numbers = metadata.get("ranges")
        if numbers is None or len(numbers) != values.shape[0]:
            raise ValueError(f"{path}: the file does not say the range of each position")
        entries = [table[number] for number in numbers]
        metadata.update(range_names=[entry.name for entry in entries],
                        volts_at_code_0=[entry.volts_at_code_0 for entry in entries],
                        volts_at_code_4095=[entry.volts_at_code_4095 for entry in entries],
                        range_table=table.source)
    if metadata.get("values") == "volts" or values.dtype.kind == "f":
        low, high = metadata.get("volts_at_code_0"), metadata.get("volts_at_code_4095")
        if low is None or high is None:
            raise ValueError(f"{path}: volts without volts_at_code_0 and volts_at_code_4095, "
                             "so their codes are not known; load(..., ranges=TABLE) gives them")
        return Recording(volts_to_codes(values, low, high), metadata, volts=values, times=times)
    return Recording(values, metadata, times=times)


def _csv_load(path: PathLike, table: Optional[RangeTable]) -> Recording:
    metadata: Dict[str, Any] = {}
    rows: List[str] = []
    header: Optional[List[str]] = None
    with open(path, encoding="utf-8", newline="") as file:
        for line in file:
            if line.startswith("#"):
                key, sep, value = line[1:].strip().partition(":")
                if sep:
                    try:
                        metadata[key.strip()] = json.loads(value)
                    except json.JSONDecodeError:
                        metadata[key.strip()] = value.strip()
            elif header is None:
                header = next(csv.reader(io.StringIO(line)))
            elif line.strip():
                rows.append(line)
    if header is None or header[:1] != ["scan"]:
        raise ValueError(f"{path}: no header line beginning with 'scan'")
    timed = len(header) > 1 and header[1] == "time_s"
    first = 3 if timed else 2
    if header[first - 1:first] != ["trigger"]:
        raise ValueError(f"{path}: the header has no trigger column where it belongs")
    try:
        data = np.loadtxt(rows, delimiter=",", dtype=np.float64, ndmin=2)
    except ValueError as error:
        raise ValueError(f"{path}: {error}") from None
    data = data.reshape(len(rows), len(header))
    volts = metadata.get("values") == "volts" or (
        "values" not in metadata and any(mark in cell for row in rows
                                         for cell in row.lower().split(",")[first:]
                                         for mark in ".e"))
    values = data[:, first:] if volts else data[:, first:].astype(np.int16)
    marks = np.flatnonzero(data[:, first - 1])
    if metadata.get("trigger_index") is None and len(marks):
        metadata["trigger_index"] = int(marks[0])
    metadata.setdefault("values", "volts" if volts else "codes")
    names = [_COLUMN.match(name) for name in header[first:]]
    matched = [name for name in names if name is not None]
    if metadata.get("ranges") is None and len(matched) == len(names):
        metadata["channels"] = [int(name.group(1)) for name in matched]
        metadata["ranges"] = [int(name.group(2)) for name in matched]
    # The metadata gives the times exactly; the column stands in for it in a
    # file written without header comments.
    known = metadata.get("interval_us") is not None and metadata.get("trigger_index") is not None
    times = data[:, 1] if timed and not known else None
    if times is not None and np.isnan(times).all():
        times = None  # the trigger did not fire: no scan to count from
    return _recording_from(values.T, metadata, path, table, times=times)


def _h5_load(path: PathLike, table: Optional[RangeTable]) -> Recording:
    import h5py

    with h5py.File(path, "r") as file:
        metadata = {key: file.attrs[key] for key in file.attrs}
        codes = file["codes"][...] if "codes" in file else None
        volts = file["volts"][...] if "volts" in file else None
    for key, kind in METADATA_KEYS:
        if kind == "bool" and key in metadata:
            metadata[key] = bool(metadata[key])
    metadata = metadata_normalize(metadata)
    if codes is None:
        if volts is None:
            raise ValueError(f"{path}: neither /codes nor /volts")
        return _recording_from(volts.T, metadata, path, table)
    return Recording(codes.T, metadata, volts=None if volts is None else volts.T)
