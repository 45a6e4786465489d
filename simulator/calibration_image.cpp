// SPDX-License-Identifier: MIT
#include "simulator/calibration_image.h"

#include <algorithm>

namespace korvex::sim {

namespace {

// Keeps the calibration block and reads the scaling words out of it. Zero, Span and Coefficients
// all ask Words_Used first, so they switch together: a block that is too short or lacks the
// signature gives 0x4000 for both words and the default coefficients.
constexpr std::uint16_t DEFAULT_ZERO[RANGE_SETTINGS] = {0x400C, 0x3FF9, 0x4003, 0x3FF1,
                                                        0x4009, 0x3FFC, 0x4006};
constexpr std::uint16_t DEFAULT_SPAN[RANGE_SETTINGS] = {0x3F80, 0x3F6A, 0x3F91, 0x3F77,
                                                        0x3F85, 0x3F5C, 0x3F9A};
constexpr std::int32_t FALLBACK_WORD = 0x4000;

// Stores the low byte first; at + 1 must lie inside the block, as the index is not checked.
void Word_Put(CalibrationBlock& block, std::size_t at, std::uint16_t word) {
    block[at] = static_cast<std::uint8_t>(word & 0xFF);
    block[at + 1] = static_cast<std::uint8_t>(word >> 8);
}

}  // namespace

CalibrationBlock Default_Calibration_Block() {
    CalibrationBlock block{};
    block[0] = 'C';
    block[1] = 'A';
    block[2] = 'L';
    block[3] = 0x01;  // format
    // Serial number, bytes 4..7, low byte first.
    Word_Put(block, 4, 0x0517);
    Word_Put(block, 6, 0x0020);
    for (int h = 0; h < RANGE_SETTINGS; ++h) {
        // Four bytes per setting, zero word then span word: setting 2 has them at 22 and 24.
        Word_Put(block, 14 + 4 * h, DEFAULT_ZERO[h]);
        Word_Put(block, 16 + 4 * h, DEFAULT_SPAN[h]);
    }
    return block;
}

CalibrationImage::CalibrationImage() : block_(Default_Calibration_Block()) {}

void CalibrationImage::Set(const std::uint8_t* block, std::size_t length) {
    length_ = std::min(length, CAL_BLOCK_BYTES);
    // Cleared first, so nothing of an earlier, longer block remains past the new length. A null
    // block leaves zeros but keeps the length given.
    block_.fill(0);
    if (block != nullptr) std::copy(block, block + length_, block_.begin());
}

bool CalibrationImage::Words_Used() const {
    return length_ >= CAL_BLOCK_USED_BYTES && Calibration_Signature_Present(block_.data());
}

std::int32_t CalibrationImage::Zero(unsigned setting) const {
    return Words_Used() ? Calibration_Word(block_.data(), 14 + 4 * setting) : FALLBACK_WORD;
}

std::int32_t CalibrationImage::Span(unsigned setting) const {
    return Words_Used() ? Calibration_Word(block_.data(), 16 + 4 * setting) : FALLBACK_WORD;
}

RangeCoefficients CalibrationImage::Coefficients() const {
    return Words_Used() ? Coefficients_Derive(block_.data()) : Coefficients_Default();
}

}  // namespace korvex::sim
