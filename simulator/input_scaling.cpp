// SPDX-License-Identifier: MIT
#include "simulator/input_scaling.h"

#include <cmath>

namespace korvex::sim {

// Scales a voltage linearly about the zero word, saturating at the 15-bit limits and treating
// settings above 6 as 0.
std::uint16_t Raw_From_Volts(double volts, unsigned setting, std::int32_t zero, std::int32_t span) {
    if (setting > 6) setting = 0;
    const double swing = static_cast<double>(span) * volts / FULL_SCALE_V[setting];
    const double raw = setting < 4 ? zero + swing : zero - swing;
    // NaN fails both comparisons below and would reach lround, which has no defined value for it.
    if (std::isnan(raw)) return static_cast<std::uint16_t>(zero & 0x7FFF);
    if (raw <= 0.0) return 0;
    if (raw >= 32767.0) return 0x7FFF;
    return static_cast<std::uint16_t>(std::lround(raw));
}

}  // namespace korvex::sim
