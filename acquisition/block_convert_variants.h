/* SPDX-License-Identifier: MIT */
// The kernels behind Block_Convert, one per instruction set, each giving the
// same codes as Code_From_Raw for every word, coefficient and position
// count. Internal: Block_Convert picks one at run time, the tests run all.
#pragma once

#include <cstdint>
#include <span>

namespace korvex {

// x86-64, where SSE2 is the baseline: kernels for SSE2, SSE4.1 and AVX2.
#if defined(__x86_64__)
#define KORVEX_BLOCK_CONVERT_X86 1
#endif

// The signature of Block_Convert. With one position, raw may be the memory
// of codes itself: the kernels read each word before they write its code.
using BlockConvertKernel = void (*)(const std::uint8_t* raw, int positions, int position,
                                    std::int32_t scans, std::int32_t offset, double gain,
                                    std::int16_t* codes);

// Splits `scans` scans of `positions` (1..16) words into one run per
// position: runs[k][j] := the two bytes of word k of scan j as sent.
// Reads nothing outside the scans' words.
using WordsDeinterleave = void (*)(const std::uint8_t* raw, int positions, std::int32_t scans,
                                   std::int16_t* const* runs);

struct BlockConvertVariant {
    const char* name;
    bool (*runnable)();  // whether this processor has the instruction set
    BlockConvertKernel convert;
    WordsDeinterleave deinterleave;
};

// Every variant of this build, the portable one first, then in rising order
// of preference; Block_Convert and Scans_Convert run the last runnable one.
std::span<const BlockConvertVariant> Block_Convert_Variants();

// Scans_Convert with the given variant.
void Scans_Convert_With(const BlockConvertVariant& variant, const std::uint8_t* raw, int positions,
                        std::int32_t scans, const std::int32_t* offsets, const double* gains,
                        std::int16_t* const* codes);

// Word by word: every processor.
void Block_Convert_Portable(const std::uint8_t* raw, int positions, int position,
                            std::int32_t scans, std::int32_t offset, double gain,
                            std::int16_t* codes);
void Words_Deinterleave_Portable(const std::uint8_t* raw, int positions, std::int32_t scans,
                                 std::int16_t* const* runs);

#ifdef KORVEX_BLOCK_CONVERT_X86
void Block_Convert_Sse2(const std::uint8_t* raw, int positions, int position, std::int32_t scans,
                        std::int32_t offset, double gain, std::int16_t* codes);
void Block_Convert_Sse41(const std::uint8_t* raw, int positions, int position, std::int32_t scans,
                         std::int32_t offset, double gain, std::int16_t* codes);
void Block_Convert_Avx2(const std::uint8_t* raw, int positions, int position, std::int32_t scans,
                        std::int32_t offset, double gain, std::int16_t* codes);
// 8 scans at a time by 8x8 transposes of 16-byte loads.
void Words_Deinterleave_Sse2(const std::uint8_t* raw, int positions, std::int32_t scans,
                             std::int16_t* const* runs);
// 16 scans at a time, two transposes per instruction.
void Words_Deinterleave_Avx2(const std::uint8_t* raw, int positions, std::int32_t scans,
                             std::int16_t* const* runs);
#endif

}  // namespace korvex
