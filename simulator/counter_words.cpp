// SPDX-License-Identifier: MIT
#include "simulator/counter_words.h"

namespace korvex::sim {

void CounterWords::Build(const RangeCoefficients& coefficients) {
    constexpr unsigned CODES = 4096;
    constexpr std::int32_t NONE = -1;
    table_.assign(RANGE_SETTINGS * CODES, 0);
    std::vector<std::int32_t> found(CODES), first(CODES), last(CODES);
    for (unsigned h = 0; h < RANGE_SETTINGS; ++h) {
        found.assign(CODES, NONE);
        // The middle word of each code's run of raw words, so that the word
        // stays well inside its code.
        first.assign(CODES, NONE);
        last.assign(CODES, NONE);
        for (std::int32_t raw = 0; raw <= 0x7FFF; ++raw) {
            const auto code = static_cast<unsigned>(Code_From_Raw(
                coefficients.offset[h], coefficients.gain[h], static_cast<std::uint16_t>(raw)));
            if (first[code] == NONE) first[code] = raw;
            last[code] = raw;
        }
        for (unsigned c = 0; c < CODES; ++c)
            if (first[c] != NONE) found[c] = (first[c] + last[c]) / 2;
        // Codes no word reaches take the word of the nearest reached code:
        // distances from the left and from the right, then the nearer one.
        std::vector<unsigned> left(CODES, CODES), right(CODES, CODES);
        for (unsigned c = 0, at = CODES; c < CODES; ++c) {
            if (found[c] != NONE) at = c;
            left[c] = at;
        }
        for (unsigned c = CODES, at = CODES; c-- > 0;) {
            if (found[c] != NONE) at = c;
            right[c] = at;
        }
        for (unsigned c = 0; c < CODES; ++c) {
            unsigned from = left[c];
            if (from == CODES || (right[c] != CODES && right[c] - c < c - from)) from = right[c];
            table_[h * CODES + c] = static_cast<std::uint16_t>(from == CODES ? 0 : found[from]);
        }
    }
}

}  // namespace korvex::sim
