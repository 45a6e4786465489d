# SPDX-License-Identifier: MIT
"""The acquisition settings record and the enums of its fields.

SamplingSettings is laid out as the C struct of korvex.h: natural alignment,
no packing, 52 bytes. The layout is checked when the module is imported, so a
ctypes that laid it out differently fails loudly instead of passing the
library a record it would misread.
"""

import ctypes
import enum

from .errors import BadParameterError, StatusCode, error_for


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
C_OFFSETS = {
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
    def create(cls, channels, ranges=0, *, trigger_mode=TriggerMode.SOFTWARE,
               trigger_level=2048, trigger_channel=0,
               clock_source=ClockSource.INTERNAL, interval_us=1000,
               pretrigger_count=0, sample_count=1000):
        """Settings for the list of input channels `channels`.

        `ranges` is one input range for every list position or a sequence
        with one range per position. trigger_level and trigger_channel (a
        list position, not an input channel) matter in the level and edge
        modes only. The library validates the values; this only makes sure
        each one reaches it unchanged.
        """
        channels = list(channels)
        if not 1 <= len(channels) <= MAX_POSITIONS:
            raise BadParameterError(
                StatusCode.BAD_PARAMETER,
                detail=f"{len(channels)} list positions given, 1 to {MAX_POSITIONS} possible")
        if isinstance(ranges, int):
            ranges = [ranges] * len(channels)
        else:
            ranges = list(ranges)
            if len(ranges) != len(channels):
                raise BadParameterError(
                    StatusCode.BAD_PARAMETER,
                    detail=f"{len(ranges)} ranges given for {len(channels)} channels")
        settings = cls()
        settings.channel_count = len(channels)
        for k, (channel, range_) in enumerate(zip(channels, ranges)):
            settings.channel[k] = fit(channel, 8, True, f"channel[{k}]")
            settings.range[k] = fit(range_, 8, True, f"range[{k}]")
        settings.trigger_mode = fit(trigger_mode, 8, True, "trigger_mode")
        settings.trigger_level = fit(trigger_level, 16, True, "trigger_level")
        settings.trigger_channel = fit(trigger_channel, 8, True, "trigger_channel")
        settings.clock_source = fit(clock_source, 8, True, "clock_source")
        settings.interval_us = fit(interval_us, 32, True, "interval_us")
        settings.pretrigger_count = fit(pretrigger_count, 32, True, "pretrigger_count")
        settings.sample_count = fit(sample_count, 32, True, "sample_count")
        return settings

    def check(self, library=None):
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
    def channels(self):
        """Input channels of the list positions in use."""
        return list(self.channel[: self.channel_count])

    @property
    def ranges(self):
        """Input ranges of the list positions in use."""
        return list(self.range[: self.channel_count])

    def __repr__(self):
        fields = ", ".join(
            f"{name}={getattr(self, name)!r}"
            for name in ("trigger_mode", "trigger_level", "trigger_channel", "clock_source",
                         "interval_us", "pretrigger_count", "sample_count"))
        return f"SamplingSettings(channels={self.channels}, ranges={self.ranges}, {fields})"


def fit(value, bits, signed, name):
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


def check_layout(structure=SamplingSettings, size=C_SIZE, offsets=C_OFFSETS):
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
