# SPDX-License-Identifier: MIT
"""Control of the simulated units behind libkorvex_sim.

One function per KorvexSim_* export of korvex_sim.h, named after it without
the prefix (KorvexSim_Unit_Counter_Set is unit_counter_set). Units are named
by their handle, the number unit_add() returned; the default setup (after
load and after reset()) has handles 0 and 1 answering with unit IDs 0 and 1.
An unknown handle or an argument out of range raises ValueError.

Open simulated units with ``korvex.open(unit_id, simulated=True)``; these
functions act on the same library.

    korvex.sim.reset()
    korvex.sim.bus_timing_set(0, 0)          # no transfer delays
    korvex.sim.unit_counter_set(0, True)     # the checkable signal
"""

import ctypes
import enum
from pathlib import Path
from typing import Any, Optional, Union

from . import library as _library
from .errors import BadParameterError
from .settings import fit

SAMPLE_MEMORY_WORDS = 131072  # words the unit's memory holds before it overflows
SAMPLE_MEMORY_WORDS_MAX = 262143  # the most unit_sample_memory_set allows


class Signal(enum.IntEnum):
    """Kinds of analogue signal (unit_signal_set)."""

    DC = 0
    SINE = 1
    SQUARE = 2
    RAMP = 3
    NOISE = 4


class Fault(enum.IntEnum):
    """Faults that unit_fault_set arms."""

    NONE = 0
    WRITE_FAIL = 1  # the request's write fails; the unit sees nothing
    READ_FAIL = 2   # the reply's read fails
    SHORT = 3       # the reply is cut to `param` bytes
    LATE = 4        # the reply comes `param` ms late
    SILENT = 5      # the unit does not answer
    UNPLUG = 6      # the unit is taken away before the request
    STALL = 7       # the IN pipe stalls until it is reset
    LATE_QUEUED = 8  # the read times out; the reply arrives `param` ms later (or
                     # `param` ms after the pipe reset that follows, if that ends
                     # first) and stays queued for the next read


def library(path: Optional[Union[str, Path]] = None) -> _library.Library:
    """The simulated library these functions use (loading it if need be)."""
    return _library.load(True, path)


def _dll() -> Any:
    return library().dll


def _ok(result: int, function: str, *args: Any) -> int:
    if result < 0:
        shown = ", ".join(repr(a) for a in args)
        raise ValueError(f"{function}({shown}): unknown unit handle or argument out of range")
    return result


def _u(value: Any, bits: int, name: str) -> int:
    try:
        return fit(value, bits, False, name)
    except BadParameterError as error:
        raise ValueError(error.detail) from None


def _s(value: Any, bits: int, name: str) -> int:
    try:
        return fit(value, bits, True, name)
    except BadParameterError as error:
        raise ValueError(error.detail) from None


# ---- the set of units ---------------------------------------------------

def reset() -> None:
    """Back to the default setup; units the library holds open are unplugged
    first."""
    _dll().KorvexSim_Reset()


def units_remove_all() -> None:
    """Unplugs and forgets every unit."""
    _dll().KorvexSim_Units_Remove_All()


def unit_add(id_byte: int) -> int:
    """Plugs in a new unit answering with `id_byte` (0..255); returns its
    handle."""
    return _ok(_dll().KorvexSim_Unit_Add(_u(id_byte, 8, "id_byte")), "unit_add", id_byte)


def units_present() -> int:
    return _dll().KorvexSim_Units_Present()


def unit_path_set(unit: int, path: Union[str, Path]) -> None:
    _ok(_dll().KorvexSim_Unit_Path_Set(_s(unit, 32, "unit"), str(path).encode("utf-8")),
        "unit_path_set", unit, path)


def unit_path_fail(unit: int, fail: bool = True) -> None:
    _ok(_dll().KorvexSim_Unit_Path_Fail(_s(unit, 32, "unit"), int(bool(fail))),
        "unit_path_fail", unit, fail)


def unit_open_fail(unit: int, nth: int) -> None:
    """Makes the nth open of the unit's interface from now on fail (1: the
    next one), once; 0 disarms. A probe's open counts."""
    _ok(_dll().KorvexSim_Unit_Open_Fail(_s(unit, 32, "unit"), _s(nth, 32, "nth")),
        "unit_open_fail", unit, nth)


def unit_id_set(unit: int, id_byte: int) -> None:
    _ok(_dll().KorvexSim_Unit_Id_Set(_s(unit, 32, "unit"), _u(id_byte, 8, "id_byte")),
        "unit_id_set", unit, id_byte)


def unit_unplug(unit: int) -> None:
    _ok(_dll().KorvexSim_Unit_Unplug(_s(unit, 32, "unit")), "unit_unplug", unit)


# ---- calibration block --------------------------------------------------

def unit_calibration_set(unit: int, block: bytes) -> None:
    """Replaces the calibration block; fewer than 128 bytes make a short
    reply."""
    data = bytes(block)
    buffer = (ctypes.c_uint8 * max(1, len(data))).from_buffer_copy(data or b"\0")
    _ok(_dll().KorvexSim_Unit_Calibration_Set(_s(unit, 32, "unit"), buffer, len(data)),
        "unit_calibration_set", unit, data)


def unit_calibration_get(unit: int) -> bytes:
    """The unit's 128-byte calibration block."""
    buffer = (ctypes.c_uint8 * 128)()
    _ok(_dll().KorvexSim_Unit_Calibration_Get(_s(unit, 32, "unit"), buffer),
        "unit_calibration_get", unit)
    return bytes(buffer)


# ---- analogue inputs ----------------------------------------------------

def unit_signal_set(unit: int, channel: int, kind: int, amplitude_v: float = 0.0,
                    frequency_hz: float = 0.0, offset_v: float = 0.0) -> None:
    """Sets the signal on input channel 0..15 (a Signal), in volts."""
    _ok(_dll().KorvexSim_Unit_Signal_Set(_s(unit, 32, "unit"), _u(channel, 8, "channel"),
                                         int(kind), float(amplitude_v), float(frequency_hz),
                                         float(offset_v)),
        "unit_signal_set", unit, channel, kind)


def unit_raw_set(unit: int, channel: int, word: int) -> None:
    """Makes input channel 0..15 answer with this exact 16-bit word."""
    _ok(_dll().KorvexSim_Unit_Raw_Set(_s(unit, 32, "unit"), _u(channel, 8, "channel"),
                                      _u(word, 16, "word")),
        "unit_raw_set", unit, channel, word)


def unit_counter_set(unit: int, enabled: bool = True) -> None:
    """The checkable signal: acquired word w = scan * channel_count +
    position converts (in ranges 0 to 6) to the code w mod 4096."""
    _ok(_dll().KorvexSim_Unit_Counter_Set(_s(unit, 32, "unit"), int(bool(enabled))),
        "unit_counter_set", unit, enabled)


# ---- digital ports ------------------------------------------------------

def unit_pio_input_set(unit: int, value: int) -> None:
    _ok(_dll().KorvexSim_Unit_Pio_Input_Set(_s(unit, 32, "unit"), _u(value, 8, "value")),
        "unit_pio_input_set", unit, value)


def unit_pio_output_get(unit: int) -> int:
    value = ctypes.c_uint8()
    _ok(_dll().KorvexSim_Unit_Pio_Output_Get(_s(unit, 32, "unit"), ctypes.byref(value)),
        "unit_pio_output_get", unit)
    return value.value


# ---- sampling -----------------------------------------------------------

def unit_clock_rate_set(unit: int, scans_per_second: float) -> None:
    """External clock at a steady rate (0 stops it)."""
    _ok(_dll().KorvexSim_Unit_Clock_Rate_Set(_s(unit, 32, "unit"), float(scans_per_second)),
        "unit_clock_rate_set", unit, scans_per_second)


def unit_clock_tick(unit: int, scans: int = 1) -> None:
    """External clock: `scans` single ticks at once."""
    _ok(_dll().KorvexSim_Unit_Clock_Tick(_s(unit, 32, "unit"), _u(scans, 32, "scans")),
        "unit_clock_tick", unit, scans)


def unit_trigger_level_set(unit: int, level: int) -> None:
    _ok(_dll().KorvexSim_Unit_Trigger_Level_Set(_s(unit, 32, "unit"), int(bool(level))),
        "unit_trigger_level_set", unit, level)


def unit_trigger_pulse(unit: int, first_scan: int, width_scans: int = 1) -> None:
    """External trigger high from scan `first_scan` (counted from the start
    command) for `width_scans` scans."""
    _ok(_dll().KorvexSim_Unit_Trigger_Pulse(_s(unit, 32, "unit"), _u(first_scan, 64, "first_scan"),
                                            _u(width_scans, 64, "width_scans")),
        "unit_trigger_pulse", unit, first_scan, width_scans)


def unit_trigger_train(unit: int, first_scan: int, period_scans: int,
                       width_scans: int = 1) -> None:
    _ok(_dll().KorvexSim_Unit_Trigger_Train(_s(unit, 32, "unit"), _u(first_scan, 64, "first_scan"),
                                            _u(period_scans, 64, "period_scans"),
                                            _u(width_scans, 64, "width_scans")),
        "unit_trigger_train", unit, first_scan, period_scans, width_scans)


def unit_scans_taken(unit: int) -> int:
    """Scans taken since the last start command."""
    return _ok(_dll().KorvexSim_Unit_Scans_Taken(_s(unit, 32, "unit")), "unit_scans_taken", unit)


def unit_sampling(unit: int) -> bool:
    """Whether the unit samples."""
    return bool(_ok(_dll().KorvexSim_Unit_Sampling(_s(unit, 32, "unit")), "unit_sampling", unit))


def unit_sample_memory_set(unit: int, words: int) -> None:
    """Sets the size of the unit's sample memory (1 to
    SAMPLE_MEMORY_WORDS_MAX words) and empties it."""
    _ok(_dll().KorvexSim_Unit_Sample_Memory_Set(_s(unit, 32, "unit"), _u(words, 32, "words")),
        "unit_sample_memory_set", unit, words)


# ---- shared lines ---------------------------------------------------------

LINES = 8  # shared lines 1 to LINES


def unit_line_set(unit: int, line: int) -> None:
    """Wires the unit's external clock and trigger inputs to shared line
    1 to LINES (0: its own inputs again), from its next start on. A line's
    edge e is scan e - s of a unit started when s edges had passed, so every
    unit started before the line's clock runs sees edge k as its scan k."""
    _ok(_dll().KorvexSim_Unit_Line_Set(_s(unit, 32, "unit"), _s(line, 32, "line")),
        "unit_line_set", unit, line)


def line_clock_rate_set(line: int, edges_per_second: float) -> None:
    """The line's clock at a steady rate from now (0 stops it)."""
    _ok(_dll().KorvexSim_Line_Clock_Rate_Set(_s(line, 32, "line"), float(edges_per_second)),
        "line_clock_rate_set", line, edges_per_second)


def line_clock_tick(line: int, edges: int = 1) -> None:
    """`edges` clock edges on the line at once."""
    _ok(_dll().KorvexSim_Line_Clock_Tick(_s(line, 32, "line"), _u(edges, 32, "edges")),
        "line_clock_tick", line, edges)


def line_edges(line: int) -> int:
    """Edges the line's clock has made."""
    return _ok(_dll().KorvexSim_Line_Edges(_s(line, 32, "line")), "line_edges", line)


def line_trigger_level_set(line: int, level: bool) -> None:
    _ok(_dll().KorvexSim_Line_Trigger_Level_Set(_s(line, 32, "line"), int(bool(level))),
        "line_trigger_level_set", line, level)


def line_trigger_train(line: int, first_edge: int, period_edges: int = 0,
                       width_edges: int = 1) -> None:
    """The trigger line high where (e - first_edge) mod period_edges <
    width_edges for edges e >= first_edge (period 0: one pulse)."""
    _ok(_dll().KorvexSim_Line_Trigger_Train(_s(line, 32, "line"), _u(first_edge, 64, "first_edge"),
                                            _u(period_edges, 64, "period_edges"),
                                            _u(width_edges, 64, "width_edges")),
        "line_trigger_train", line, first_edge, period_edges, width_edges)


def unit_status_junk_set(unit: int, status_bits: int, count_bits: int = 0) -> None:
    """Junk in the FIFO status reply's bits that the library must ignore:
    status_bits in byte 0 (all but the overflow bit 0x10), count_bits in
    byte 1 (bits 7 to 2)."""
    _ok(_dll().KorvexSim_Unit_Status_Junk_Set(_s(unit, 32, "unit"), _u(status_bits, 8, "status_bits"),
                                              _u(count_bits, 8, "count_bits")),
        "unit_status_junk_set", unit, status_bits, count_bits)


# ---- bus timing ---------------------------------------------------------

def bus_timing_set(latency_us: int, bytes_per_second: int) -> None:
    """Every transfer takes latency_us plus its bytes at bytes_per_second (0:
    no limit); bus_timing_set(0, 0) makes tests fast."""
    _dll().KorvexSim_Bus_Timing_Set(_u(latency_us, 32, "latency_us"),
                                    _u(bytes_per_second, 32, "bytes_per_second"))


# ---- fault injection ----------------------------------------------------

def unit_fault_set(unit: int, fault: int, param: int = 0, command: int = -1, skip: int = 0,
                   persist: bool = False) -> None:
    """Arms one fault (a Fault) on the (skip+1)-th request from now whose
    command byte is `command` (-1: any), and on every later one too if
    `persist`. Fault.NONE disarms."""
    _ok(_dll().KorvexSim_Unit_Fault_Set(_s(unit, 32, "unit"), int(fault), _u(param, 32, "param"),
                                        _s(command, 32, "command"), _u(skip, 32, "skip"),
                                        int(bool(persist))),
        "unit_fault_set", unit, fault)


# ---- inspection ---------------------------------------------------------

def unit_requests(unit: int, command: int = -1) -> int:
    """Requests received with this command byte (-1: all) since the unit was
    added."""
    return _ok(_dll().KorvexSim_Unit_Requests(_s(unit, 32, "unit"), _s(command, 32, "command")),
               "unit_requests", unit, command)


def unit_last_request(unit: int) -> bytes:
    """The latest request the unit received, as bytes (empty if none)."""
    dll = _dll()
    handle = _s(unit, 32, "unit")
    capacity = 64  # every request of the unit's protocol is shorter
    while True:
        buffer = (ctypes.c_uint8 * capacity)()
        length = _ok(dll.KorvexSim_Unit_Last_Request(handle, buffer, capacity),
                     "unit_last_request", unit)
        if length <= capacity:
            return bytes(buffer[:length])
        capacity = length


def unit_handles_open(unit: int) -> int:
    """Handles currently open on the unit (0 or 1: it opens once at a time)."""
    return _ok(_dll().KorvexSim_Unit_Handles_Open(_s(unit, 32, "unit")), "unit_handles_open", unit)


def unit_replies_queued(unit: int) -> int:
    """Replies the unit has queued for the IN pipe that nobody has read."""
    return _ok(_dll().KorvexSim_Unit_Replies_Queued(_s(unit, 32, "unit")), "unit_replies_queued",
               unit)


def unit_cpu_ns(unit: int) -> int:
    """CPU time (ns) the unit's simulated link and model have spent on the
    threads of its transfers since it was added; 0 always off Linux."""
    return _ok(_dll().KorvexSim_Unit_Cpu_Ns(_s(unit, 32, "unit")), "unit_cpu_ns", unit)
