/* SPDX-License-Identifier: MIT */
// The worker's conversion of a block of scans into one run of codes per list
// position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

// The scans the worker converts per step; Block_Convert itself takes any
// count.
inline constexpr std::int32_t BLOCK_CONVERT_SCANS = 256;

// Converts list position `position` of `scans` scans of raw big-endian words
// (`positions` words per scan, 1..16) into `codes`: per word one
// subtraction, one multiplication by the stored gain, a truncation and a
// clamp to 0..4095, the same codes as Code_From_Raw word by word for every
// gain, non-finite ones included, and every offset a block yields (any
// within +-2^31 - 2^15, where raw - offset cannot overflow). Reads nothing
// outside the scans' words.
//
// Runs the fastest kernel the processor supports (block_convert_variants.h).
void Block_Convert(const std::uint8_t* raw, int positions, int position, std::int32_t scans,
                   std::int32_t offset, double gain, std::int16_t* codes);

// Every list position k of `scans` scans into codes[k] (room for `scans`
// codes each), with offsets[k] and gains[k]: the codes Block_Convert gives
// position by position. With 8 and 16 positions faster: the block is first
// split into one run of words per position (in place, in codes), and each
// run then converts as a contiguous one.
void Scans_Convert(const std::uint8_t* raw, int positions, std::int32_t scans,
                   const std::int32_t* offsets, const double* gains, std::int16_t* const* codes);

}  // namespace korvex
