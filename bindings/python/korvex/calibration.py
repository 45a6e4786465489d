# SPDX-License-Identifier: MIT
"""The calibration record that Korvex_Calibration_Get fills, laid out as the
C struct KorvexCalibration of korvex.h (natural alignment, 176 bytes); the
layout is checked when the module is imported."""

import ctypes

from .settings import check_layout

RANGE_COUNT = 14
CAL_BLOCK_BYTES = 128
INTERFACE_NAME_MAX = 1024  # bytes, the terminating NUL included


class KorvexCalibration(ctypes.Structure):
    """Per-range coefficients: code = (raw - range_offset[r]) * range_gain[r],
    truncated and clamped to 0..4095. ``from_block`` is 1 when they come from
    the unit's calibration block, 0 for the defaults."""

    _fields_ = [
        ("range_offset", ctypes.c_int32 * RANGE_COUNT),
        ("range_gain", ctypes.c_double * RANGE_COUNT),
        ("from_block", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8 * 7),
    ]


check_layout(KorvexCalibration, 176, {"range_offset": 0, "range_gain": 56, "from_block": 168})
