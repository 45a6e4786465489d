// SPDX-License-Identifier: MIT
// The SSE2 kernel, for x86-64 processors without SSE4.1: words gathered by
// 4-byte loads and unpacks, bytes swapped by shifts.
#include "acquisition/block_convert_x86.h"

#ifdef KORVEX_BLOCK_CONVERT_X86

namespace korvex {
namespace {

using namespace block_convert;

// Lanes whose low two bytes hold a big-endian word: its raw value.
__m128i Leading_Words_Raw(__m128i lanes) {
    const __m128i high = _mm_and_si128(_mm_slli_epi32(lanes, 8), _mm_set1_epi32(0x7F00));
    const __m128i low = _mm_and_si128(_mm_srli_epi32(lanes, 8), _mm_set1_epi32(0xFF));
    return _mm_or_si128(high, low);
}

// One position per scan: four consecutive words from one 8-byte load.
struct ContiguousGather {
    BlockLayout layout;

    explicit ContiguousGather(const BlockLayout& l) : layout(l) {}
    std::int32_t Covered(std::int32_t scans) const { return scans; }
    __m128i operator()(std::int32_t j) const {
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(layout.Scan(j)));
        return Leading_Words_Raw(_mm_unpacklo_epi16(words, _mm_setzero_si128()));
    }
};

// Any number of positions: four 4-byte loads at the words' addresses.
struct UnpackGather {
    BlockLayout layout;

    explicit UnpackGather(const BlockLayout& l) : layout(l) {}
    std::int32_t Covered(std::int32_t scans) const { return layout.Readable(scans, 4); }
    __m128i operator()(std::int32_t j) const {
        const __m128i w0 = _mm_cvtsi32_si128(Load32(layout.Word(j)));
        const __m128i w1 = _mm_cvtsi32_si128(Load32(layout.Word(j + 1)));
        const __m128i w2 = _mm_cvtsi32_si128(Load32(layout.Word(j + 2)));
        const __m128i w3 = _mm_cvtsi32_si128(Load32(layout.Word(j + 3)));
        return Leading_Words_Raw(
            _mm_unpacklo_epi64(_mm_unpacklo_epi32(w0, w1), _mm_unpacklo_epi32(w2, w3)));
    }
};

struct Sse2 : Sse2Arithmetic {
    using Gather1 = ContiguousGather;
    using Gather2 = UnpackGather;
    using Gather4 = UnpackGather;
    using GatherAny = UnpackGather;
};

}  // namespace

__attribute__((flatten)) void Block_Convert_Sse2(const std::uint8_t* raw, int positions,
                                                 int position, std::int32_t scans,
                                                 std::int32_t offset, double gain,
                                                 std::int16_t* codes) {
    block_convert::Kernel_Run<Sse2>(raw, positions, position, scans, offset, gain, codes);
}

}  // namespace korvex

#endif  // KORVEX_BLOCK_CONVERT_X86
