/* SPDX-License-Identifier: MIT */
// How the unit turns an input voltage into a raw word. Each range setting h
// has a full scale; with the calibration words Z and S of h the raw word is
//   h 0..3:  Z + S * v / full_scale
//   h 4..6:  Z - S * v / full_scale
// rounded to the nearest integer and clamped to 15 bits. So range h converts
// to 2048 + 2048 * v / full_scale and range h + 7 to 4096 * v / full_scale.
#pragma once

#include <cstdint>

namespace korvex::sim {

inline constexpr double FULL_SCALE_V[7] = {10.0, 5.0, 2.5, 1.25, 10.0, 5.0, 2.5};

std::uint16_t Raw_From_Volts(double volts, unsigned setting, std::int32_t zero, std::int32_t span);

}  // namespace korvex::sim
