# SPDX-License-Identifier: MIT
"""Range tables: what the codes 0 to 4095 of each input range stand for in volts.

The library knows input ranges by number only; a range's span is a property
of the unit. A range table gives, for each range 0 to 13, a name and the
volts of code 0 and of code 4095, linear in between. It is a TOML file:

    format = 1
    unit = "lab unit 0"          # optional
    [[ranges]]
    range = 0
    name = "±10 V"
    volts_at_code_0 = -10.0
    volts_at_code_4095 = 9.9951171875
    ...                          # one entry for every range 0 to 13

Which table applies to a unit (table_for): the one passed as ``ranges=``;
for a simulated unit the simulated unit's table; otherwise the table the
config file names for the unit ID; otherwise none, and the unit stays in
codes. The config file is $KORVEX_CONFIG, or config.toml in the folder
korvex of $XDG_CONFIG_HOME (default ~/.config) or, on Windows, of %APPDATA%:

    [units.0]
    ranges = "lab-unit-0.toml"   # relative to the config file's folder
"""

import math
import os
import re
import sys
from pathlib import Path
from typing import Any, Dict, Iterable, Iterator, List, Optional, Tuple, Union

if sys.version_info >= (3, 11):
    import tomllib
else:  # before Python 3.11: the same parser as a package
    import tomli as tomllib

import numpy as np

RANGE_COUNT = 14
CODE_MAX = 4095
FORMAT = 1

SIMULATED = "simulated"  # the source name of the simulated unit's table

_PACKAGE_DIR = Path(__file__).resolve().parent
# The package data first (an installed package), then the source tree this
# package sits in (bindings/python/korvex in a checkout).
SIMULATED_TABLE_PLACES = (
    _PACKAGE_DIR / "data" / "simulated.toml",
    _PACKAGE_DIR.parent.parent.parent / "ranges" / "simulated.toml",
)


class RangeTableError(ValueError):
    """A range table or the config file naming one could not be used.

    ``source``: the file (or "<text>"); ``line``: the line at fault, or None
    for a fault of the table as a whole.
    """

    def __init__(self, source: Union[str, Path, None], line: Optional[int],
                 problem: str) -> None:
        self.source = source
        self.line = line
        self.problem = problem
        where = f"{source}, line {line}" if line else str(source)
        super().__init__(f"{where}: {problem}")


class RangeEntry:
    """One input range of a table: ``range``, ``name``, ``volts_at_code_0``,
    ``volts_at_code_4095``."""

    __slots__ = ("range", "name", "volts_at_code_0", "volts_at_code_4095")

    def __init__(self, range_: int, name: str, volts_at_code_0: float,
                 volts_at_code_4095: float) -> None:
        self.range = range_
        self.name = name
        self.volts_at_code_0 = float(volts_at_code_0)
        self.volts_at_code_4095 = float(volts_at_code_4095)

    def code_volts(self, code: Any) -> Any:
        """Volts of a code (a number or an array, float64)."""
        span = self.volts_at_code_4095 - self.volts_at_code_0
        if np.ndim(code) == 0:
            return self.volts_at_code_0 + float(code) * span / CODE_MAX
        return self.volts_at_code_0 + np.asarray(code, dtype=np.float64) * span / CODE_MAX

    def volts_code(self, volts: float) -> int:
        """The nearest code of a level in volts, halves rounded away from
        zero; ValueError for a level whose code falls outside 0 to 4095."""
        volts = float(volts)
        span = self.volts_at_code_4095 - self.volts_at_code_0
        exact = (volts - self.volts_at_code_0) * CODE_MAX / span
        if math.isnan(exact):
            raise ValueError(f"{volts} V is not a level")
        code = math.copysign(math.floor(abs(exact) + 0.5), exact)
        if not 0 <= code <= CODE_MAX:
            raise ValueError(
                f"{volts:g} V is outside range {self.range} ({self.name}): "
                f"{self.volts_at_code_0:g} V to {self.volts_at_code_4095:g} V")
        return int(code)

    def __repr__(self) -> str:
        return (f"RangeEntry({self.range}, {self.name!r}, {self.volts_at_code_0!r}, "
                f"{self.volts_at_code_4095!r})")


class RangeTable:
    """A range table: ``entries`` (14 RangeEntry, by range number), ``unit``
    (the table's unit text or None) and ``source`` (the file's path,
    "simulated" for the simulated unit's table, None for one parsed from
    text).

    Build one with RangeTable.load(path), RangeTable.parse(text) or
    RangeTable.simulated(); RangeTableError names the line at fault.
    """

    def __init__(self, entries: Iterable[RangeEntry], unit: Optional[str] = None,
                 source: Optional[str] = None) -> None:
        self.entries = tuple(entries)
        if [entry.range for entry in self.entries] != list(range(RANGE_COUNT)):
            raise ValueError(f"a range table holds ranges 0 to {RANGE_COUNT - 1} in order")
        self.unit = unit
        self.source = source

    @classmethod
    def load(cls, path: Union[str, Path]) -> "RangeTable":
        path = Path(path).expanduser()
        try:
            text = path.read_text(encoding="utf-8")
        except OSError as error:
            raise RangeTableError(path, None, f"cannot be read ({error.strerror})") from None
        except UnicodeDecodeError:
            raise RangeTableError(path, None, "is not UTF-8 text") from None
        return cls.parse(text, source=str(path))

    @classmethod
    def parse(cls, text: str, source: Optional[str] = None) -> "RangeTable":
        """The table in TOML `text`; `source` names it in errors and becomes
        the table's source."""
        shown = source if source is not None else "<text>"
        entries, unit = _table_parse(text, shown)
        return cls(entries, unit=unit, source=source)

    @classmethod
    def simulated(cls) -> "RangeTable":
        """The simulated unit's table (from the package data, or from the
        source tree this package is part of)."""
        for place in SIMULATED_TABLE_PLACES:
            if place.is_file():
                table = cls.load(place)
                table.source = SIMULATED
                return table
        shown = ", ".join(str(place) for place in SIMULATED_TABLE_PLACES)
        raise RangeTableError(SIMULATED, None, f"the simulated unit's table is missing ({shown})")

    def __getitem__(self, range_: int) -> RangeEntry:
        return self.entries[_range_index(range_)]

    def __len__(self) -> int:
        return len(self.entries)

    def __iter__(self) -> Iterator[RangeEntry]:
        return iter(self.entries)

    def code_volts(self, range_: int, code: Any) -> Any:
        """Volts of a code (a number or an array) in input range `range_`."""
        return self[range_].code_volts(code)

    def volts_code(self, range_: int, volts: float) -> int:
        """The nearest code of a level in volts in input range `range_`."""
        return self[range_].volts_code(volts)

    def __repr__(self) -> str:
        return f"<korvex RangeTable {self.source or '<text>'} (unit {self.unit!r})>"


def _range_index(range_: Any) -> int:
    if isinstance(range_, bool) or int(range_) != range_ or not 0 <= range_ < RANGE_COUNT:
        raise ValueError(f"input range {range_!r}: accepted 0 to {RANGE_COUNT - 1}")
    return int(range_)


# ---- parsing ----------------------------------------------------------------

_SYNTAX_PLACE = re.compile(r"\s*\(at (?:line (\d+), column (\d+)|end of document)\)\s*$")
_ENTRY_HEADER = re.compile(r"^\s*\[\[\s*ranges\s*\]\]\s*(#.*)?$")
_VOLTS_KEYS = ("volts_at_code_0", "volts_at_code_4095")


def _toml_parse(text: str, source: Union[str, Path]) -> Dict[str, Any]:
    """The TOML document; RangeTableError with the parser's line."""
    try:
        return tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        message = str(error)
        place = _SYNTAX_PLACE.search(message)
        if place is None:
            raise RangeTableError(source, None, message) from None
        problem = message[: place.start()]
        if place.group(1):
            line = int(place.group(1))
            problem += f" (column {place.group(2)})"
        else:
            line = max(1, len(text.splitlines()))
            problem += " (at the end)"
        raise RangeTableError(source, line, problem) from None


def _entry_lines(text: str, count: int) -> List[Optional[int]]:
    """The line of each [[ranges]] header, or None for each when the
    headers cannot be matched to the entries (ranges written inline)."""
    lines: List[Optional[int]] = [number for number, line in enumerate(text.splitlines(), 1)
                                  if _ENTRY_HEADER.match(line)]
    return lines if len(lines) == count else [None] * count


def _is_number(value: Any) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _table_parse(text: str, source: str) -> Tuple[List[RangeEntry], Optional[str]]:
    document = _toml_parse(text, source)
    form = document.get("format")
    if type(form) is not int or form != FORMAT:
        shown = "missing" if form is None else f"{form!r}"
        raise RangeTableError(source, None,
                              f"format is {shown}; this reader knows format {FORMAT}")
    unit = document.get("unit")
    if unit is not None and not isinstance(unit, str):
        raise RangeTableError(source, None, f"unit is {unit!r}, not a string")
    ranges = document.get("ranges")
    if not isinstance(ranges, list) or not all(isinstance(r, dict) for r in ranges):
        raise RangeTableError(source, None, "no [[ranges]] entries")

    entries: Dict[int, RangeEntry] = {}
    first_line: Dict[int, Optional[int]] = {}
    for raw, line in zip(ranges, _entry_lines(text, len(ranges))):
        def fault(problem: str, line: Optional[int] = line) -> RangeTableError:
            return RangeTableError(source, line, problem)

        number = raw.get("range")
        if number is None:
            raise fault("range is missing")
        if not isinstance(number, int) or isinstance(number, bool):
            raise fault(f"range is {number!r}, not an integer")
        if not 0 <= number < RANGE_COUNT:
            raise fault(f"range {number} is outside 0 to {RANGE_COUNT - 1}")
        name = raw.get("name")
        if not isinstance(name, str):
            raise fault(f"range {number}: name is missing" if name is None
                        else f"range {number}: name is {name!r}, not a string")
        volts = []
        for key in _VOLTS_KEYS:
            value = raw.get(key)
            if value is None:
                raise fault(f"range {number}: {key} is missing")
            if not _is_number(value) or not math.isfinite(value):
                raise fault(f"range {number}: {key} is {value!r}, not a finite number")
            volts.append(value)
        if volts[0] == volts[1]:
            raise fault(f"range {number}: volts_at_code_0 and volts_at_code_4095 are both "
                        f"{volts[0]!r}; they must differ")
        if number in entries:
            also = f" (first at line {first_line[number]})" if first_line[number] else ""
            raise fault(f"range {number} appears twice{also}")
        entries[number] = RangeEntry(number, name, *volts)
        first_line[number] = line

    missing = [str(number) for number in range(RANGE_COUNT) if number not in entries]
    if missing:
        raise RangeTableError(source, None, f"no entry for range {', '.join(missing)}")
    return [entries[number] for number in range(RANGE_COUNT)], unit


# ---- which table applies --------------------------------------------------

def config_path() -> Path:
    """Where the config file is looked for (it need not exist)."""
    if os.environ.get("KORVEX_CONFIG"):
        return Path(os.environ["KORVEX_CONFIG"]).expanduser()
    if sys.platform == "win32" and os.environ.get("APPDATA"):
        return Path(os.environ["APPDATA"]) / "korvex" / "config.toml"
    base = os.environ.get("XDG_CONFIG_HOME") or str(Path("~/.config").expanduser())
    return Path(base) / "korvex" / "config.toml"


def configured_table(unit_id: int,
                     path: Optional[Union[str, Path]] = None) -> Optional[RangeTable]:
    """The table the config file names for `unit_id`, or None when there is
    no config file or no entry for the unit. A config file or a table that
    is there but cannot be used is a RangeTableError."""
    path = config_path() if path is None else Path(path)
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return None
    except (OSError, UnicodeDecodeError) as error:
        raise RangeTableError(path, None, f"cannot be read ({error})") from None
    document = _toml_parse(text, str(path))
    units = document.get("units", {})
    entry = units.get(str(unit_id)) if isinstance(units, dict) else None
    if entry is None:
        return None
    table = entry.get("ranges") if isinstance(entry, dict) else None
    if not isinstance(table, str):
        raise RangeTableError(path, None, f"units.{unit_id}.ranges must be a file name")
    return RangeTable.load(path.parent / Path(table).expanduser())


def table_for(unit_id: int, simulated: bool,
              ranges: Union[str, Path, RangeTable, None] = None) -> Optional[RangeTable]:
    """The range table that applies to a unit (see the module's text):
    `ranges` (a path or a RangeTable) first, then the simulated unit's table
    for a simulated unit, then the config file's; None when there is none."""
    if isinstance(ranges, RangeTable):
        return ranges
    if ranges is not None:
        return RangeTable.load(ranges)
    if simulated:
        return RangeTable.simulated()
    return configured_table(unit_id)
