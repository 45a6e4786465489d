# SPDX-License-Identifier: MIT
"""Identity of units and the library: the exports beside the unit's own
functions, as the package declares and uses them."""

import re
from pathlib import Path

from korvex import calibration, library

HEADER = Path(__file__).resolve().parents[2] / "include" / "korvex.h"


def test_every_library_export_is_declared():
    text = HEADER.read_text(encoding="utf-8")
    declared = set(re.findall(r"KORVEX_API [^;(]*?\b(Korvex_\w+)\s*\(", text))
    assert declared == set(library.KORVEX_EXPORTS)
    constants = dict(re.findall(r"#define KORVEX_(RANGE_COUNT|CAL_BLOCK_BYTES|INTERFACE_NAME_MAX) (\d+)",
                                text))
    assert {name: int(value) for name, value in constants.items()} == {
        "RANGE_COUNT": calibration.RANGE_COUNT,
        "CAL_BLOCK_BYTES": calibration.CAL_BLOCK_BYTES,
        "INTERFACE_NAME_MAX": calibration.INTERFACE_NAME_MAX,
    }
