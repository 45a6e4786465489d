// The worker's conversion of a block of scans: every word of one list
// position, in one pass, into a run of codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

// The most scans one call converts.
inline constexpr std::int32_t BLOCK_CONVERT_SCANS = 256;

// Converts list position `position` of `scans` (<= BLOCK_CONVERT_SCANS) scans
// of raw big-endian words (`positions` words per scan) into `codes`: per word
// one subtraction, one multiplication by the stored gain, a truncation and a
// clamp to 0..4095, the same codes as Code_Convert word by word. A
// non-finite gain (span word 0) gives 0 for every word, as Code_Convert does.
//
// The words are first gathered into a contiguous run, so that the
// conversion itself is a plain loop the compiler vectorises.
void Block_Convert(const std::uint8_t* raw, int positions, int position, std::int32_t scans,
                   std::int32_t offset, double gain, std::int16_t* codes);

}  // namespace korvex
