# SPDX-License-Identifier: MIT
"""What the library read from a unit at its open: the interface it is open
through and its calibration (Unit.info, korvex.units())."""

import ctypes
from pathlib import Path
from typing import Any, Dict, List, Optional, Union

from . import library as _library
from .calibration import CAL_BLOCK_BYTES, INTERFACE_NAME_MAX, KorvexCalibration
from .errors import StatusCode, error_for

MAX_UNITS = 16

# unit_id (int), interface_name (str), calibration_source ("block" or
# "defaults"), offsets (14 ints), gains (14 floats).
UnitInfo = Dict[str, Any]


def _call(lib: _library.Library, function: str, *args: Any) -> None:
    status = getattr(lib.dll, function)(*args)
    if status != StatusCode.OK:
        raise error_for(status, text=lib.status_text(status), function=function)


def unit_info(lib: _library.Library, unit_id: int) -> UnitInfo:
    """The dict of Unit.info for an open unit of `lib`."""
    name = ctypes.create_string_buffer(INTERFACE_NAME_MAX)
    _call(lib, "Korvex_Interface_Name_Get", unit_id, name, INTERFACE_NAME_MAX)
    calibration = KorvexCalibration()
    _call(lib, "Korvex_Calibration_Get", unit_id, ctypes.byref(calibration))
    return {
        "unit_id": unit_id,
        "interface_name": name.value.decode("utf-8", "replace"),
        "calibration_source": "block" if calibration.from_block else "defaults",
        "offsets": list(calibration.range_offset),
        "gains": list(calibration.range_gain),
    }


def calibration_block(lib: _library.Library, unit_id: int) -> bytes:
    """The unit's 128-byte calibration block as its open read it."""
    block = (ctypes.c_uint8 * CAL_BLOCK_BYTES)()
    _call(lib, "Korvex_Calibration_Block_Get", unit_id, block)
    return bytes(block)


def units(simulated: bool = False,
          library: Optional[Union[str, Path]] = None) -> List[UnitInfo]:
    """A list with the dict of Unit.info for every unit present, by unit ID.

    Each unit is opened and closed again; one that this process has open
    already is reported as it is and stays open. Units present that cannot
    be opened are left out.
    """
    lib = _library.load(simulated, library)
    found = []
    for unit_id in range(MAX_UNITS):
        status = lib.dll.Korvex_Device_Open(unit_id)
        if status == StatusCode.ALREADY_OPEN:
            try:
                found.append(unit_info(lib, unit_id))
            except Exception:  # noqa: BLE001 - closed meanwhile by its owner
                pass
        elif status == StatusCode.OK:
            try:
                found.append(unit_info(lib, unit_id))
            finally:
                lib.dll.Korvex_Device_Close(unit_id)
        elif status == StatusCode.TOO_MANY_UNITS:
            raise error_for(status, text=lib.status_text(status), function="Korvex_Device_Open")
    return found


