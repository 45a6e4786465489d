/* SPDX-License-Identifier: MIT */
// The calibration block the unit keeps and sends for CMD_CAL_READ, and the
// zero and span words it scales its inputs with. The unit scales with the
// words the library will use: the block's own when the library derives its
// coefficients from the block, 0x4000 both when the library falls back to
// its defaults (no "CAL" signature, or a block too short to hold the words).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "calibration/coefficients.h"

namespace korvex::sim {

using CalibrationBlock = std::array<std::uint8_t, CAL_BLOCK_BYTES>;

// The block every unit starts with: "CAL", a format byte, a serial number,
// and for each range setting h a zero word near 0x4000 and a span word a
// little below it, slightly different per h, so that Z - S >= 0 and
// Z + S <= 0x7FFF.
CalibrationBlock Default_Calibration_Block();

class CalibrationImage {
public:
    CalibrationImage();

    // Replaces the block. At most 128 bytes are kept; a shorter length makes
    // the reply that short, and the bytes beyond it read as 0.
    void Set(const std::uint8_t* block, std::size_t length);

    const CalibrationBlock& Block() const { return block_; }
    std::size_t Length() const { return length_; }

    // True when the library will derive its coefficients from the block.
    bool Words_Used() const;
    std::int32_t Zero(unsigned setting) const;
    std::int32_t Span(unsigned setting) const;

    // The coefficients the library gets from this block.
    RangeCoefficients Coefficients() const;

private:
    CalibrationBlock block_{};
    std::size_t length_ = CAL_BLOCK_BYTES;
};

}  // namespace korvex::sim
