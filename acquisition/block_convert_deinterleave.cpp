// SPDX-License-Identifier: MIT
// Splitting a block of scans into one run of raw words per list position,
// so that every position converts as a contiguous run: 8x8 transposes of
// 16-bit words, eight scans by eight positions from eight 16-byte loads
// (block h of a scan: its words 8h..8h+7; with fewer positions the words of
// the following scans fill the load and are not stored).
//
// The Windows build assembles this file with unaligned moves only
// (CMakeLists.txt), for the 32-byte rows of the AVX2 transpose.
#include <cstddef>
#include <cstring>

#include "acquisition/block_convert_variants.h"
#include "acquisition/block_convert_x86.h"

#ifdef KORVEX_BLOCK_CONVERT_X86
#include <immintrin.h>
#endif

namespace korvex {
namespace {

// Scans from..scans-1, word by word.
void Words_Copy(const std::uint8_t* raw, int positions, std::int32_t from, std::int32_t scans,
                std::int16_t* const* runs) {
    const std::size_t stride = 2 * static_cast<std::size_t>(positions);
    for (std::int32_t j = from; j < scans; ++j)
        for (int k = 0; k < positions; ++k)
            std::memcpy(runs[k] + j, raw + j * stride + 2 * static_cast<std::size_t>(k), 2);
}

#ifdef KORVEX_BLOCK_CONVERT_X86

using block_convert::BlockLayout;

#define KORVEX_AVX2 __attribute__((target("avx2")))

// Rows i of an 8x8 matrix of 16-bit words become its columns, in every
// 128-bit half of the registers (one matrix per half). Vector is __m128i or
// __m256i, Unpack the unpacks at its width; the vectors pass by address
// only, so that this baseline function may call AVX2 ones and be inlined
// into them (flatten).
template <class Vector, class Unpack>
void Transpose8(Vector rows[8]) {
    Vector a[8], b[8];
    for (int i = 0; i < 4; ++i)
        Unpack::Words(rows[2 * i], rows[2 * i + 1], &a[2 * i], &a[2 * i + 1]);
    for (int i = 0; i < 2; ++i) {
        Unpack::Pairs(a[4 * i], a[4 * i + 2], &b[4 * i], &b[4 * i + 1]);
        Unpack::Pairs(a[4 * i + 1], a[4 * i + 3], &b[4 * i + 2], &b[4 * i + 3]);
    }
    for (int i = 0; i < 4; ++i) Unpack::Quads(b[i], b[i + 4], &rows[2 * i], &rows[2 * i + 1]);
}

// Interleaves of 16-, 32- and 64-bit elements: the low halves of a and b
// into *low, the high halves into *high.
struct Unpack128 {
    static void Words(const __m128i& a, const __m128i& b, __m128i* low, __m128i* high) {
        *low = _mm_unpacklo_epi16(a, b);
        *high = _mm_unpackhi_epi16(a, b);
    }
    static void Pairs(const __m128i& a, const __m128i& b, __m128i* low, __m128i* high) {
        *low = _mm_unpacklo_epi32(a, b);
        *high = _mm_unpackhi_epi32(a, b);
    }
    static void Quads(const __m128i& a, const __m128i& b, __m128i* low, __m128i* high) {
        *low = _mm_unpacklo_epi64(a, b);
        *high = _mm_unpackhi_epi64(a, b);
    }
};

struct Unpack256 {
    KORVEX_AVX2 static void Words(const __m256i& a, const __m256i& b, __m256i* low, __m256i* high) {
        *low = _mm256_unpacklo_epi16(a, b);
        *high = _mm256_unpackhi_epi16(a, b);
    }
    KORVEX_AVX2 static void Pairs(const __m256i& a, const __m256i& b, __m256i* low, __m256i* high) {
        *low = _mm256_unpacklo_epi32(a, b);
        *high = _mm256_unpackhi_epi32(a, b);
    }
    KORVEX_AVX2 static void Quads(const __m256i& a, const __m256i& b, __m256i* low, __m256i* high) {
        *low = _mm256_unpacklo_epi64(a, b);
        *high = _mm256_unpackhi_epi64(a, b);
    }
};

__m128i Load16(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The positions of block h that exist.
int Block_Positions(int positions, int h) { return positions - 8 * h < 8 ? positions - 8 * h : 8; }

// Scans j..j+7 of block h.
void Block_Split8(const BlockLayout& layout, int positions, int h, std::int32_t j,
                  std::int16_t* const* runs) {
    __m128i rows[8];
    for (int i = 0; i < 8; ++i) rows[i] = Load16(layout.Scan(j + i) + 16 * h);
    Transpose8<__m128i, Unpack128>(rows);
    for (int c = 0; c < Block_Positions(positions, h); ++c)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(runs[8 * h + c] + j), rows[c]);
}

// Scans j..j+15 of block h: j..j+7 in the low halves, j+8..j+15 in the
// upper ones, so that every column is 16 consecutive scans.
__attribute__((target("avx2"), flatten)) void Block_Split16(const BlockLayout& layout,
                                                            int positions, int h, std::int32_t j,
                                                            std::int16_t* const* runs) {
    __m256i rows[8];
    for (int i = 0; i < 8; ++i)
        rows[i] =
            _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(layout.Scan(j + i) + 16 * h)),
                                    Load16(layout.Scan(j + 8 + i) + 16 * h), 1);
    Transpose8<__m256i, Unpack256>(rows);
    for (int c = 0; c < Block_Positions(positions, h); ++c)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(runs[8 * h + c] + j), rows[c]);
}

// The scans whose loads stay within the block: the last block's reach
// furthest.
std::int32_t Split_Covered(const std::uint8_t* raw, int positions, std::int32_t scans) {
    const BlockLayout last(raw, positions, 8 * ((positions - 1) / 8));
    return last.Readable(scans, 16);
}

// Whole groups of 8 from scan `done` on, then the rest word by word.
void Split_Finish(const std::uint8_t* raw, int positions, std::int32_t done, std::int32_t scans,
                  std::int16_t* const* runs) {
    const BlockLayout layout(raw, positions, 0);
    const std::int32_t covered = Split_Covered(raw, positions, scans);
    for (; done + 8 <= covered; done += 8)
        for (int h = 0; 8 * h < positions; ++h) Block_Split8(layout, positions, h, done, runs);
    Words_Copy(raw, positions, done, scans, runs);
}

#endif

}  // namespace

void Words_Deinterleave_Portable(const std::uint8_t* raw, int positions, std::int32_t scans,
                                 std::int16_t* const* runs) {
    Words_Copy(raw, positions, 0, scans, runs);
}

#ifdef KORVEX_BLOCK_CONVERT_X86

void Words_Deinterleave_Sse2(const std::uint8_t* raw, int positions, std::int32_t scans,
                             std::int16_t* const* runs) {
    Split_Finish(raw, positions, 0, scans, runs);
}

KORVEX_AVX2 void Words_Deinterleave_Avx2(const std::uint8_t* raw, int positions, std::int32_t scans,
                                         std::int16_t* const* runs) {
    const BlockLayout layout(raw, positions, 0);
    const std::int32_t covered = Split_Covered(raw, positions, scans);
    std::int32_t done = 0;
    for (; done + 16 <= covered; done += 16)
        for (int h = 0; 8 * h < positions; ++h) Block_Split16(layout, positions, h, done, runs);
    Split_Finish(raw, positions, done, scans, runs);
}

#endif

}  // namespace korvex
