/* SPDX-License-Identifier: MIT */
// The channel code: one byte selecting an input channel and its range
// setting for the unit.
//   bits 7..5  channel number, low three bits
//   bit 4      set for channels 8..15
//   bit 3      set for channels 0..7
//   bits 2..0  range setting, range mod 7 (ranges r and r+7 send the same)
#pragma once

#include <cstdint>

namespace korvex {

constexpr std::uint8_t Channel_Code(int channel, int range) {
    return static_cast<std::uint8_t>(((channel & 7) << 5) | (channel < 8 ? 0x08 : 0x10) |
                                     (range % 7));
}

}  // namespace korvex
