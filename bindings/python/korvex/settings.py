# SPDX-License-Identifier: MIT
"""The acquisition settings record and the enums of its fields.

SamplingSettings is laid out as the C struct of korvex.h: natural alignment,
no packing, 52 bytes. The layout is checked when the module is imported, so a
ctypes that laid it out differently fails loudly instead of passing the
library a record it would misread.
"""

import ctypes
import enum
from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Optional, Sequence, Type, Union

from .errors import BadParameterError, StatusCode, error_for
from .levels import Level, interval_from_rate, level_code

if TYPE_CHECKING:
    from .library import Library
    from .ranges import RangeTable


class TriggerMode(enum.IntEnum):
    """When a triggered acquisition fires (SamplingSettings.trigger_mode)."""

    SOFTWARE = 1      # Unit.trigger()
    EXTERNAL = 2      # the unit's external trigger input
    EXTERNAL_ALT = 3  # as EXTERNAL; the start command carries the mode-3 flag
    RISING = 4        # rising crossing of trigger_level, armed below it
    FALLING = 5       # falling crossing of trigger_level, armed above it
    ABOVE = 6         # watched code greater than trigger_level
    BELOW = 7         # watched code less than trigger_level


class ClockSource(enum.IntEnum):
    """What paces the scans (SamplingSettings.clock_source)."""

    INTERNAL = 0  # the unit's own clock, every interval_us
    EXTERNAL = 1  # an external clock


class SamplingState(enum.IntEnum):
    """Acquisition state, as Unit.status() reports it."""

    STOPPED = 0
    WAITING = 1    # running, trigger not yet fired
    TRIGGERED = 2  # running, trigger fired


MAX_POSITIONS = 16
TEXT_MAX = 160  # KORVEX_SETTINGS_TEXT_MAX: every text of Korvex_Settings_Check fits

# Size and field offsets of the C struct, as korvex.h fixes them.
C_SIZE = 52
C_OFFSETS: Dict[str, int] = {
    "channel_count": 0,
    "channel": 1,
    "range": 17,
    "trigger_mode": 33,
    "trigger_level": 34,
    "trigger_channel": 36,
    "clock_source": 37,
    "interval_us": 40,
    "pretrigger_count": 44,
    "sample_count": 48,
}


class SamplingSettings(ctypes.Structure):
    """A continuous acquisition, as Korvex_Sample_Start takes it.

    List position k (0 <= k < channel_count) is input channel channel[k] in
    input range range[k]; a scan converts every list position in list order.
    Build one with SamplingSettings.create(), which refuses values that do
    not fit their C field instead of letting them wrap.
    """

    _fields_ = [
        ("channel_count", ctypes.c_int8),
        ("channel", ctypes.c_int8 * MAX_POSITIONS),
        ("range", ctypes.c_int8 * MAX_POSITIONS),
        ("trigger_mode", ctypes.c_int8),
        ("trigger_level", ctypes.c_int16),
        ("trigger_channel", ctypes.c_int8),
        ("clock_source", ctypes.c_int8),
        ("interval_us", ctypes.c_int32),
        ("pretrigger_count", ctypes.c_int32),
        ("sample_count", ctypes.c_int32),
    ]

    @classmethod
    def create(cls, channels: Iterable[int], ranges: Union[int, Sequence[int]] = 0, *,
               trigger_mode: int = TriggerMode.SOFTWARE,
               trigger_level: Level = 2048, trigger_channel: int = 0,
               clock_source: int = ClockSource.INTERNAL, interval_us: Optional[int] = None,
               rate_hz: Optional[float] = None, exact_rate: bool = False,
               pretrigger_count: int = 0, sample_count: int = 1000, volts: bool = False,
               range_table: "Optional[RangeTable]" = None) -> "SamplingSettings":
        """Settings for the list of input channels `channels`.

        `ranges` is one input range for every list position or a sequence
        with one range per position. trigger_level and trigger_channel (a
        list position, not an input channel) matter in the level and edge
        modes only. trigger_level is a code, or volts as a string ("0.5V")
        or, with volts=True, as a float (an int stays a code): converted to
        the nearest code of the watched position's range through
        `range_table` (a level outside that range is refused). The pace is
        interval_us or rate_hz (scans per second), not both (default:
        1000 us); a rate that no whole-microsecond interval gives exactly
        becomes the nearest one, with a RateRoundedWarning naming the rate
        it gives, or is refused with exact_rate=True. The library validates
        the values; this only makes sure each one reaches it unchanged.
        """
        if interval_us is not None and rate_hz is not None:
            raise BadParameterError(StatusCode.BAD_PARAMETER,
                                    detail=f"interval_us = {interval_us!r} and rate_hz = "
                                           f"{rate_hz!r} both given; give one")
        if rate_hz is not None:
            interval_us = interval_from_rate(rate_hz, exact_rate)
        elif interval_us is None:
            interval_us = 1000
        channel_list = list(channels)
        if not 1 <= len(channel_list) <= MAX_POSITIONS:
            raise BadParameterError(
                StatusCode.BAD_PARAMETER,
                detail=f"{len(channel_list)} list positions given, 1 to {MAX_POSITIONS} possible")
        if isinstance(ranges, int):
            range_list = [ranges] * len(channel_list)
        else:
            range_list = list(ranges)
            if len(range_list) != len(channel_list):
                raise BadParameterError(
                    StatusCode.BAD_PARAMETER,
                    detail=f"{len(range_list)} ranges given for {len(channel_list)} channels")
        settings = cls()
        settings.channel_count = len(channel_list)
        for k, (channel, range_) in enumerate(zip(channel_list, range_list)):
            settings.channel[k] = fit(channel, 8, True, f"channel[{k}]")
            settings.range[k] = fit(range_, 8, True, f"range[{k}]")
        settings.trigger_mode = fit(trigger_mode, 8, True, "trigger_mode")
        code = level_code(trigger_level, volts, settings.ranges, trigger_channel, range_table)
        settings.trigger_level = fit(code, 16, True, "trigger_level")
        settings.trigger_channel = fit(trigger_channel, 8, True, "trigger_channel")
        settings.clock_source = fit(clock_source, 8, True, "clock_source")
        settings.interval_us = fit(interval_us, 32, True, "interval_us")
        settings.pretrigger_count = fit(pretrigger_count, 32, True, "pretrigger_count")
        settings.sample_count = fit(sample_count, 32, True, "sample_count")
        return settings

    def check(self, library: "Optional[Library]" = None) -> str:
        """"" when Korvex_Sample_Start would accept the record, else why not,
        naming the field at fault as the library's own check does: "range[1]
        is 14; accepted: 0 to 13". Needs no unit. `library` is a
        korvex.Library; by default the one already loaded, else the hardware
        library, else the simulated one."""
        from . import library as _library

        lib = library if library is not None else _library.any_loaded()
        verdict = ctypes.c_uint16()
        text = ctypes.create_string_buffer(TEXT_MAX)
        status = lib.dll.Korvex_Settings_Check(ctypes.byref(self), ctypes.byref(verdict), text,
                                               TEXT_MAX)
        if status != StatusCode.OK:
            raise error_for(status, text=lib.status_text(status), function="Korvex_Settings_Check")
        return text.value.decode("utf-8", "replace")

    @property
    def channels(self) -> List[int]:
        """Input channels of the list positions in use."""
        return list(self.channel[: self.channel_count])

    @property
    def ranges(self) -> List[int]:
        """Input ranges of the list positions in use."""
        return list(self.range[: self.channel_count])

    @property
    def rate_hz(self) -> Optional[float]:
        """Scans per second that interval_us gives (None for an interval
        of 0 or less; with the external clock it is only the expected
        pace)."""
        return 1e6 / self.interval_us if self.interval_us > 0 else None

    def __repr__(self) -> str:
        fields = ", ".join(
            f"{name}={getattr(self, name)!r}"
            for name in ("trigger_mode", "trigger_level", "trigger_channel", "clock_source",
                         "interval_us", "pretrigger_count", "sample_count"))
        return f"SamplingSettings(channels={self.channels}, ranges={self.ranges}, {fields})"


def fit(value: Any, bits: int, signed: bool, name: str) -> int:
    """`value` as an int that a C integer of this width holds unchanged;
    BadParameterError otherwise (ctypes would silently wrap it)."""
    try:
        number = int(value)
    except (TypeError, ValueError):
        raise BadParameterError(StatusCode.BAD_PARAMETER,
                                detail=f"{name} = {value!r} is not an integer") from None
    if number != value and not isinstance(value, enum.Enum):
        raise BadParameterError(StatusCode.BAD_PARAMETER,
                                detail=f"{name} = {value!r} is not an integer")
    low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    if not low <= number <= high:
        kind = "signed" if signed else "unsigned"
        raise BadParameterError(StatusCode.BAD_PARAMETER,
                                detail=f"{name} = {number} does not fit a {kind} {bits}-bit field")
    return number


def check_layout(structure: Type[ctypes.Structure] = SamplingSettings, size: int = C_SIZE,
                 offsets: Dict[str, int] = C_OFFSETS) -> None:
    """Raises ImportError unless `structure` has the C record's size and
    offsets."""
    wrong = []
    if ctypes.sizeof(structure) != size:
        wrong.append(f"size {ctypes.sizeof(structure)}, expected {size}")
    for name, offset in offsets.items():
        actual = getattr(structure, name).offset
        if actual != offset:
            wrong.append(f"{name} at {actual}, expected {offset}")
    if wrong:
        raise ImportError(f"{structure.__name__} does not match the C layout: " + "; ".join(wrong))


check_layout()
