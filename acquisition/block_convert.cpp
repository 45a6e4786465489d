// SPDX-License-Identifier: MIT
#include "acquisition/block_convert.h"

#include "acquisition/block_convert_variants.h"
#include "calibration/coefficients.h"

namespace korvex {
namespace {

bool Always() { return true; }

#ifdef KORVEX_BLOCK_CONVERT_X86
bool Has_Sse41() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}
// Counted only where the system also saves the 256-bit registers.
bool Has_Avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

constexpr BlockConvertVariant VARIANTS[] = {
    {"portable", Always, Block_Convert_Portable, Words_Deinterleave_Portable},
#ifdef KORVEX_BLOCK_CONVERT_X86
    {"sse2", Always, Block_Convert_Sse2, Words_Deinterleave_Sse2},
    {"sse4.1", Has_Sse41, Block_Convert_Sse41, Words_Deinterleave_Sse2},
    {"avx2", Has_Avx2, Block_Convert_Avx2, Words_Deinterleave_Avx2},
#endif
};

const BlockConvertVariant& Variant_Choose() {
    const BlockConvertVariant* chosen = &VARIANTS[0];
    for (const BlockConvertVariant& v : VARIANTS)
        if (v.runnable()) chosen = &v;
    return *chosen;
}

// Chosen once per process: the processor does not change under it.
const BlockConvertVariant& Variant_Chosen() {
    static const BlockConvertVariant& variant = Variant_Choose();
    return variant;
}

}  // namespace

std::span<const BlockConvertVariant> Block_Convert_Variants() { return VARIANTS; }

void Block_Convert_Portable(const std::uint8_t* raw, int positions, int position,
                            std::int32_t scans, std::int32_t offset, double gain,
                            std::int16_t* codes) {
    const std::uint8_t* word = raw + 2 * position;
    const std::size_t stride = 2 * static_cast<std::size_t>(positions);
    for (std::int32_t j = 0; j < scans; ++j, word += stride)
        codes[j] = Code_From_Raw(offset, gain, static_cast<std::uint16_t>(word[0] << 8 | word[1]));
}

void Scans_Convert_With(const BlockConvertVariant& variant, const std::uint8_t* raw, int positions,
                        std::int32_t scans, const std::int32_t* offsets, const double* gains,
                        std::int16_t* const* codes) {
    // The split pays where its 8x8 transposes are full: 8 and 16 positions.
    // Elsewhere the kernels' own gathers cost as much or less (a shuffle per
    // few scans with 1, 2 and 4 positions, a load per word otherwise).
    if (positions % 8 != 0) {
        for (int k = 0; k < positions; ++k)
            variant.convert(raw, positions, k, scans, offsets[k], gains[k], codes[k]);
        return;
    }
    variant.deinterleave(raw, positions, scans, codes);
    for (int k = 0; k < positions; ++k)
        variant.convert(reinterpret_cast<const std::uint8_t*>(codes[k]), 1, 0, scans, offsets[k],
                        gains[k], codes[k]);
}

void Block_Convert(const std::uint8_t* raw, int positions, int position, std::int32_t scans,
                   std::int32_t offset, double gain, std::int16_t* codes) {
    Variant_Chosen().convert(raw, positions, position, scans, offset, gain, codes);
}

void Scans_Convert(const std::uint8_t* raw, int positions, std::int32_t scans,
                   const std::int32_t* offsets, const double* gains, std::int16_t* const* codes) {
    Scans_Convert_With(Variant_Chosen(), raw, positions, scans, offsets, gains, codes);
}

}  // namespace korvex
