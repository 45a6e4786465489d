// SPDX-License-Identifier: MIT
// The SSE4.1 kernel: words gathered by byte shuffles (SSSE3's pshufb), each
// picking a position's words out of a load of whole scans, swapping their
// bytes and widening them to 32-bit lanes in one instruction; SSE2 double
// arithmetic.
#include "acquisition/block_convert_x86.h"

#ifdef KORVEX_BLOCK_CONVERT_X86

#include <smmintrin.h>

#define KORVEX_SSE41 __attribute__((target("sse4.1")))

namespace korvex {
namespace {

using namespace block_convert;

// A shuffle putting into the low half of 32-bit lane i the big-endian word
// at byte f_i, its bytes swapped, and zero elsewhere (the whole lane for a
// negative f_i).
KORVEX_SSE41 __m128i Swap_Mask(int f0, int f1, int f2, int f3) {
    auto low = [](int f) { return static_cast<char>(f < 0 ? 0x80 : f + 1); };
    auto high = [](int f) { return static_cast<char>(f < 0 ? 0x80 : f); };
    const char z = static_cast<char>(0x80);
    return _mm_setr_epi8(low(f0), high(f0), z, z, low(f1), high(f1), z, z, low(f2), high(f2), z, z,
                         low(f3), high(f3), z, z);
}

KORVEX_SSE41 __m128i Value_Mask() { return _mm_set1_epi32(0x7FFF); }

// One position per scan: four consecutive words from one 8-byte load.
struct ShuffleGather1 {
    BlockLayout layout;
    __m128i swap, mask;

    KORVEX_SSE41 explicit ShuffleGather1(const BlockLayout& l)
        : layout(l), swap(Swap_Mask(0, 2, 4, 6)), mask(Value_Mask()) {}
    std::int32_t Covered(std::int32_t scans) const { return scans; }
    KORVEX_SSE41 __m128i operator()(std::int32_t j) const {
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(layout.Scan(j)));
        return _mm_and_si128(_mm_shuffle_epi8(words, swap), mask);
    }
};

// Two positions per scan: four scans in one 16-byte load.
struct ShuffleGather2 {
    BlockLayout layout;
    __m128i swap, mask;

    KORVEX_SSE41 explicit ShuffleGather2(const BlockLayout& l) : layout(l), mask(Value_Mask()) {
        const int o = static_cast<int>(l.offset);
        swap = Swap_Mask(o, 4 + o, 8 + o, 12 + o);
    }
    std::int32_t Covered(std::int32_t scans) const { return scans; }
    KORVEX_SSE41 __m128i operator()(std::int32_t j) const {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.Scan(j)));
        return _mm_and_si128(_mm_shuffle_epi8(words, swap), mask);
    }
};

// Four positions per scan: two scans per 16-byte load, the two shuffles
// filling complementary lanes.
struct ShuffleGather4 {
    BlockLayout layout;
    __m128i swap_low, swap_high, mask;

    KORVEX_SSE41 explicit ShuffleGather4(const BlockLayout& l) : layout(l), mask(Value_Mask()) {
        const int o = static_cast<int>(l.offset);
        swap_low = Swap_Mask(o, 8 + o, -1, -1);
        swap_high = Swap_Mask(-1, -1, o, 8 + o);
    }
    std::int32_t Covered(std::int32_t scans) const { return scans; }
    KORVEX_SSE41 __m128i operator()(std::int32_t j) const {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.Scan(j)));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.Scan(j + 2)));
        return _mm_and_si128(
            _mm_or_si128(_mm_shuffle_epi8(a, swap_low), _mm_shuffle_epi8(b, swap_high)), mask);
    }
};

// Any number of positions: four 4-byte loads at the words' addresses
// inserted into one register, then one shuffle.
struct InsertGather {
    BlockLayout layout;
    __m128i swap, mask;

    KORVEX_SSE41 explicit InsertGather(const BlockLayout& l)
        : layout(l), swap(Swap_Mask(0, 4, 8, 12)), mask(Value_Mask()) {}
    std::int32_t Covered(std::int32_t scans) const { return layout.Readable(scans, 4); }
    KORVEX_SSE41 __m128i operator()(std::int32_t j) const {
        __m128i lanes = _mm_cvtsi32_si128(Load32(layout.Word(j)));
        lanes = _mm_insert_epi32(lanes, Load32(layout.Word(j + 1)), 1);
        lanes = _mm_insert_epi32(lanes, Load32(layout.Word(j + 2)), 2);
        lanes = _mm_insert_epi32(lanes, Load32(layout.Word(j + 3)), 3);
        return _mm_and_si128(_mm_shuffle_epi8(lanes, swap), mask);
    }
};

struct Sse41 : Sse2Arithmetic {
    using Gather1 = ShuffleGather1;
    using Gather2 = ShuffleGather2;
    using Gather4 = ShuffleGather4;
    using GatherAny = InsertGather;
};

}  // namespace

__attribute__((target("sse4.1"), flatten)) void Block_Convert_Sse41(
    const std::uint8_t* raw, int positions, int position, std::int32_t scans, std::int32_t offset,
    double gain, std::int16_t* codes) {
    block_convert::Kernel_Run<Sse41>(raw, positions, position, scans, offset, gain, codes);
}

}  // namespace korvex

#endif  // KORVEX_BLOCK_CONVERT_X86
