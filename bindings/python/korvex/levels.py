# SPDX-License-Identifier: MIT
"""Trigger levels given as a code or in volts, and scan rates given in
scans per second, as the library takes them: a code of the watched list
position's range, a whole number of microseconds.

The rules and the refusals are the korvex tool's (`--level 2V`, `--rate`):
a level in volts becomes the nearest code of the range of list position
trigger_channel, halves away from zero, through the unit's range table; a
level outside that range, or without a table to convert it, is refused. A
rate becomes the nearest whole-microsecond interval.
"""

import math
import warnings
from typing import TYPE_CHECKING, Any, Optional, Sequence, Tuple, Union

from .errors import BadParameterError, RateRoundedWarning, StatusCode

if TYPE_CHECKING:
    from .ranges import RangeTable

Level = Union[int, float, str]

# The library's widest interval field; the rate's own check comes first.
_INTERVAL_FIELD_MAX = (1 << 31) - 1


def _refuse(detail: str) -> BadParameterError:
    return BadParameterError(StatusCode.BAD_PARAMETER, detail=detail)


def _volts_text(value: float) -> str:
    """A number of volts as the tool writes it: -10.0, 9.9951171875."""
    return repr(float(value))


def _level_shown(level: Level, volts: bool) -> str:
    if isinstance(level, str):
        return repr(level)
    return f"{level!r} (volts=True)" if volts else repr(level)


def level_parse(level: Level, volts: bool = False) -> Tuple[bool, Any]:
    """(in volts, value) of a level: a string ending in V (or v) is volts,
    another string an integer code; a float is volts with `volts`, a code
    without; any other number is a code."""
    if isinstance(level, str):
        text = level.strip()
        if text[-1:] in ("V", "v"):
            number = text[:-1].strip()
            try:
                value = float(number)
            except ValueError:
                value = math.nan
            # float() also takes "inf", "nan" and "1_0": none is a level.
            if math.isfinite(value) and "_" not in number:
                return True, value
        else:
            try:
                return False, float(int(text, 10))
            except ValueError:
                pass
        raise _refuse(f"trigger_level {level!r} is neither a code (as 2048) "
                      f"nor volts (as '2.5V')")
    if volts and isinstance(level, float):
        if not math.isfinite(level):
            raise _refuse(f"trigger_level = {level!r} (volts=True) is not a level")
        return True, float(level)
    # A code, whatever volts says (an int is never volts); its field's
    # check follows.
    return False, level


def level_code(level: Level, volts: bool, ranges: Sequence[int], trigger_channel: int,
               table: "Optional[RangeTable]") -> Any:
    """The code of trigger_level for an acquisition whose list positions have
    the input ranges `ranges`: a code as given (its field's check follows),
    or volts converted through `table` in the range of list position
    `trigger_channel`. A range the library will refuse anyway is not
    converted (its own refusal says more)."""
    in_volts, value = level_parse(level, volts)
    if not in_volts:
        return int(value) if isinstance(level, str) else value
    shown = _level_shown(level, volts)
    if table is None:
        raise _refuse(f"trigger_level {shown}: volts need a range table (ranges= when the "
                      f"unit is opened, or range_table=); or give the level as a code, "
                      f"1 to 4094")
    position = trigger_channel
    if isinstance(position, bool) or not isinstance(position, int) or not (
            0 <= position < len(ranges)):
        raise _refuse(f"trigger_level {shown}: trigger_channel {position!r} is not a list "
                      f"position (0 to {len(ranges) - 1}), so it has no range")
    range_ = ranges[position]
    if not 0 <= range_ < len(table):
        return 2048
    entry = table[range_]
    try:
        return entry.volts_code(value)
    except ValueError:
        low, high = sorted((entry.volts_at_code_0, entry.volts_at_code_4095))
        raise _refuse(f"trigger_level {shown} is outside range {range_} ({entry.name}) of "
                      f"list position {position}: {_volts_text(low)} V to "
                      f"{_volts_text(high)} V") from None


def rate_text(interval_us: int) -> str:
    return f"{interval_us} \u00b5s, {1e6 / interval_us:.1f} Hz"


def interval_from_rate(rate_hz: float, exact: bool = False) -> int:
    """The whole-microsecond interval nearest to 1 / rate_hz (halves up).
    One that does not give the rate exactly is taken with a
    RateRoundedWarning naming the rate it gives, or refused when `exact`."""
    if isinstance(rate_hz, bool) or not isinstance(rate_hz, (int, float)):
        raise _refuse(f"rate_hz = {rate_hz!r} is not a number")
    if not (rate_hz > 0 and math.isfinite(rate_hz)):
        raise _refuse(f"rate_hz = {rate_hz!r} must be above 0")
    exact_interval = 1e6 / rate_hz
    if exact_interval > _INTERVAL_FIELD_MAX:
        raise _refuse(f"rate_hz = {rate_hz:g} is an interval of {exact_interval:g} \u00b5s, "
                      f"longer than any the unit keeps")
    interval = math.floor(exact_interval + 0.5)
    if interval > 0 and 1e6 / interval != rate_hz:
        if exact:
            raise _refuse(f"rate_hz = {rate_hz:g} cannot be kept exactly: the unit's interval "
                          f"is whole microseconds, and the nearest is {rate_text(interval)} "
                          f"(without exact_rate=True that is taken)")
        warnings.warn(f"rate_hz = {rate_hz:g} becomes the interval the unit keeps: "
                      f"{rate_text(interval)}", RateRoundedWarning, stacklevel=3)
    return interval
