/* SPDX-License-Identifier: MIT */
// The checkable signal: for each range setting h, a raw word that the
// library's conversion in range h turns into each code 0..4095. Acquired
// word w of a run then carries the word for code w mod 4096, so every scan
// and list position can be told apart after conversion.
#pragma once

#include <cstdint>
#include <vector>

#include "calibration/coefficients.h"

namespace korvex::sim {

class CounterWords {
public:
    // Builds the table for these coefficients (ranges 0..6 are used). A code
    // that no raw word reaches (a degenerate span) gets the word of the
    // nearest code that is reached.
    void Build(const RangeCoefficients& coefficients);

    // The 15-bit raw word converting to code w mod 4096 in range setting h.
    std::uint16_t Word(unsigned setting, std::uint64_t w) const {
        return table_[setting * 4096u + static_cast<unsigned>(w % 4096u)];
    }
    // The 4096 words of range setting h, by code.
    const std::uint16_t* Row(unsigned setting) const { return table_.data() + setting * 4096u; }

private:
    std::vector<std::uint16_t> table_;
};

}  // namespace korvex::sim
