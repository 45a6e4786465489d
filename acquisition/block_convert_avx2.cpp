// SPDX-License-Identifier: MIT
// The AVX2 kernel: four double lanes per operation. Each word lands in a
// 64-bit lane straight from a byte shuffle; or'ed with the exponent of 2^52
// it is the double 2^52 + raw, and subtracting 2^52 + offset gives exactly
// the double of raw - offset (both terms and the difference are integers
// below 2^53), so no integer-to-double conversion runs.
//
// The Windows build assembles this file with unaligned moves only
// (CMakeLists.txt): the Windows x64 stack is 16-byte aligned, and GCC does
// not realign it for the 32-byte values it may spill.
#include "acquisition/block_convert_x86.h"

#ifdef KORVEX_BLOCK_CONVERT_X86

#include <immintrin.h>

#define KORVEX_AVX2 __attribute__((target("avx2")))

namespace korvex {
namespace {

using namespace block_convert;

constexpr std::int64_t TWO_POW_52_BITS = 0x4330000000000000;
constexpr double TWO_POW_52 = 4503599627370496.0;

// A shuffle putting into the low two bytes of each 64-bit lane, swapped, the
// big-endian word at the given byte of its 128-bit half (low0 and high0 for
// the lower half's two lanes, low1 and high1 for the upper half's), and zero
// elsewhere.
KORVEX_AVX2 inline __m256i Word_Shuffle(int low0, int high0, int low1, int high1) {
    const char z = static_cast<char>(0x80);
    auto b = [](int at) { return static_cast<char>(at); };
    return _mm256_setr_epi8(b(low0 + 1), b(low0), z, z, z, z, z, z, b(high0 + 1), b(high0), z, z, z,
                            z, z, z, b(low1 + 1), b(low1), z, z, z, z, z, z, b(high1 + 1), b(high1),
                            z, z, z, z, z, z);
}

// Clears bit 15 of every big-endian word of a register (its first byte's
// top bit).
KORVEX_AVX2 inline __m256i Bit15_Mask() { return _mm256_set1_epi16(static_cast<short>(0xFF7F)); }

// One position per scan: four consecutive words, one 8-byte load copied to
// every lane (and eight from one 16-byte load, Gather_Eight).
struct Gather1 {
    BlockLayout layout;
    __m256i shuffle, shuffle_high, mask;

    KORVEX_AVX2 explicit Gather1(const BlockLayout& l)
        : layout(l),
          shuffle(Word_Shuffle(0, 2, 4, 6)),
          shuffle_high(Word_Shuffle(8, 10, 12, 14)),
          mask(Bit15_Mask()) {}
    std::int32_t Covered(std::int32_t scans) const { return scans; }
    KORVEX_AVX2 __m256i operator()(std::int32_t j) const {
        std::int64_t bytes;
        std::memcpy(&bytes, layout.Scan(j), sizeof bytes);
        return _mm256_shuffle_epi8(_mm256_and_si256(_mm256_set1_epi64x(bytes), mask), shuffle);
    }
};

// Two positions per scan: four scans in one 16-byte load copied to both
// halves.
struct Gather2 {
    BlockLayout layout;
    __m256i shuffle, mask;

    KORVEX_AVX2 explicit Gather2(const BlockLayout& l) : layout(l), mask(Bit15_Mask()) {
        const int o = static_cast<int>(l.offset);
        shuffle = Word_Shuffle(o, 4 + o, 8 + o, 12 + o);
    }
    std::int32_t Covered(std::int32_t scans) const { return scans; }
    KORVEX_AVX2 __m256i operator()(std::int32_t j) const {
        const __m128i scans = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.Scan(j)));
        return _mm256_shuffle_epi8(_mm256_and_si256(_mm256_broadcastsi128_si256(scans), mask),
                                   shuffle);
    }
};

// Four positions per scan: four scans in one 32-byte load, two per half.
struct Gather4 {
    BlockLayout layout;
    __m256i shuffle, mask;

    KORVEX_AVX2 explicit Gather4(const BlockLayout& l) : layout(l), mask(Bit15_Mask()) {
        const int o = static_cast<int>(l.offset);
        shuffle = Word_Shuffle(o, 8 + o, o, 8 + o);
    }
    std::int32_t Covered(std::int32_t scans) const { return scans; }
    KORVEX_AVX2 __m256i operator()(std::int32_t j) const {
        const __m256i scans = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(layout.Scan(j)));
        return _mm256_shuffle_epi8(_mm256_and_si256(scans, mask), shuffle);
    }
};

// Any number of positions: a 4-byte load at each word's address broadcast
// and blended into its lane (load ports and blends, no shuffle unit), then
// one shuffle.
struct GatherAny {
    BlockLayout layout;
    __m256i shuffle, mask;

    KORVEX_AVX2 explicit GatherAny(const BlockLayout& l)
        : layout(l), shuffle(Word_Shuffle(0, 8, 0, 8)), mask(Bit15_Mask()) {}
    std::int32_t Covered(std::int32_t scans) const { return layout.Readable(scans, 4); }
    KORVEX_AVX2 __m256i operator()(std::int32_t j) const {
        __m256i lanes = _mm256_castsi128_si256(_mm_cvtsi32_si128(Load32(layout.Word(j))));
        lanes = _mm256_blend_epi32(lanes, _mm256_set1_epi32(Load32(layout.Word(j + 1))), 0x04);
        lanes = _mm256_blend_epi32(lanes, _mm256_set1_epi32(Load32(layout.Word(j + 2))), 0x10);
        lanes = _mm256_blend_epi32(lanes, _mm256_set1_epi32(Load32(layout.Word(j + 3))), 0x40);
        return _mm256_shuffle_epi8(_mm256_and_si256(lanes, mask), shuffle);
    }
};

// Scans j..j+3 into *low and j+4..j+7 into *high.
template <class Gather>
KORVEX_AVX2 void Gather_Eight(const Gather& gather, std::int32_t j, __m256i* low, __m256i* high) {
    *low = gather(j);
    *high = gather(j + 4);
}

// One position: all eight words from one 16-byte load.
KORVEX_AVX2 void Gather_Eight(const Gather1& gather, std::int32_t j, __m256i* low, __m256i* high) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gather.layout.Scan(j)));
    const __m256i both = _mm256_and_si256(_mm256_broadcastsi128_si256(words), gather.mask);
    *low = _mm256_shuffle_epi8(both, gather.shuffle);
    *high = _mm256_shuffle_epi8(both, gather.shuffle_high);
}

struct Avx2 {
    struct Coefficients {
        __m256i exponent;
        __m256d bias, gain;  // bias: 2^52 + offset, exact
        KORVEX_AVX2 Coefficients(std::int32_t offset, double g)
            : exponent(_mm256_set1_epi64x(TWO_POW_52_BITS)),
              bias(_mm256_set1_pd(TWO_POW_52 + static_cast<double>(offset))),
              gain(_mm256_set1_pd(g)) {}
    };

    // Four raw values in 64-bit lanes to their truncated products.
    KORVEX_AVX2 static __m128i Truncate4(__m256i raw, const Coefficients& c) {
        const __m256d shifted = _mm256_castsi256_pd(_mm256_or_si256(raw, c.exponent));
        return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_sub_pd(shifted, c.bias), c.gain));
    }

    // The unsigned saturating pack sends every negative value (and the
    // conversion's 0x80000000 for products beyond 32 bits) to 0; one
    // minimum then clamps the top.
    template <class Gather>
    KORVEX_AVX2 static void Codes8(const Gather& gather, std::int32_t j, const Coefficients& c,
                                   std::int16_t* out) {
        __m256i low, high;
        Gather_Eight(gather, j, &low, &high);
        const __m128i packed = _mm_packus_epi32(Truncate4(low, c), Truncate4(high, c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_min_epu16(packed, _mm_set1_epi16(4095)));
    }

    using Gather1 = korvex::Gather1;
    using Gather2 = korvex::Gather2;
    using Gather4 = korvex::Gather4;
    using GatherAny = korvex::GatherAny;
};

}  // namespace

__attribute__((target("avx2"), flatten)) void Block_Convert_Avx2(const std::uint8_t* raw,
                                                                 int positions, int position,
                                                                 std::int32_t scans,
                                                                 std::int32_t offset, double gain,
                                                                 std::int16_t* codes) {
    block_convert::Kernel_Run<Avx2>(raw, positions, position, scans, offset, gain, codes);
}

}  // namespace korvex

#endif  // KORVEX_BLOCK_CONVERT_X86
