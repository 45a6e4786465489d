/* SPDX-License-Identifier: MIT */
// What the x86-64 kernels of Block_Convert share: the walk over a block in
// groups of eight scans, the tail, and the double arithmetic on SSE2
// registers (two lanes per multiplication).
//
// A kernel is Kernel_Run<Isa> inlined, with `flatten`, into a function
// compiled for the kernel's instruction set, so that every helper below runs
// with that set. Isa provides:
//   Coefficients(offset, gain)      the coefficients in vector registers
//   Codes8(gather, j, coefficients, out)
//                                   codes of scans j..j+7 into out[0..7]
//   Gather1, Gather2, Gather4       gathers for 1, 2 and 4 positions per scan
//   GatherAny                       a gather for any number of positions
// A gather, built from a BlockLayout, answers operator()(j): the raw values
// (bit 15 cleared, host order) of scans j..j+3 in four lanes of the Isa's
// layout, and Covered(scans): how many leading scans it may reach without
// reading past the block's last word. Vector values pass the skeleton only
// by address: not inlined (-O0), it is compiled for the baseline.
#pragma once

#include "acquisition/block_convert_variants.h"

#ifdef KORVEX_BLOCK_CONVERT_X86

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvex::block_convert {

inline constexpr std::int32_t GROUP_SCANS = 8;

// One list position of a block of scans.
struct BlockLayout {
    const std::uint8_t* raw;  // the first scan
    std::size_t stride;       // bytes per scan: 2 per position
    std::size_t offset;       // the position's word within a scan, in bytes

    BlockLayout(const std::uint8_t* raw_words, int positions, int position)
        : raw(raw_words),
          stride(2 * static_cast<std::size_t>(positions)),
          offset(2 * static_cast<std::size_t>(position)) {}

    const std::uint8_t* Scan(std::int32_t j) const {
        return raw + static_cast<std::size_t>(j) * stride;
    }
    const std::uint8_t* Word(std::int32_t j) const { return Scan(j) + offset; }

    // Scans whose word can be read with `width` bytes from its first byte
    // without passing the end of the block.
    std::int32_t Readable(std::int32_t scans, std::size_t width) const {
        const std::size_t end = static_cast<std::size_t>(scans) * stride;
        if (end < offset + width) return 0;
        return static_cast<std::int32_t>((end - offset - width) / stride + 1);
    }
};

inline std::int32_t Load32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Clamps four plus four truncated products to 0..4095 and stores them. The
// saturating pack keeps the order of the 32-bit values, so clamping after
// it gives the clamp of the 32-bit value, and a product that did not fit
// 32 bits (the conversion's 0x80000000, for a non-finite product too)
// lands on 0, as Code_From_Raw gives.
inline void Codes_Store(__m128i low, __m128i high, std::int16_t* out) {
    const __m128i codes = _mm_min_epi16(
        _mm_max_epi16(_mm_packs_epi32(low, high), _mm_setzero_si128()), _mm_set1_epi16(4095));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), codes);
}

// The double arithmetic of Code_From_Raw on SSE2, two lanes at a time:
// subtraction in 32 bits, exact conversion, one multiplication, truncation.
struct Sse2Arithmetic {
    struct Coefficients {
        __m128i offset;
        __m128d gain;
        Coefficients(std::int32_t o, double g) : offset(_mm_set1_epi32(o)), gain(_mm_set1_pd(g)) {}
    };

    static __m128i Truncate4(__m128i raw, const Coefficients& c) {
        const __m128i d = _mm_sub_epi32(raw, c.offset);
        const __m128d low = _mm_mul_pd(_mm_cvtepi32_pd(d), c.gain);
        const __m128d high = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(d, 0xEE)), c.gain);
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
    }

    template <class Gather>
    static void Codes8(const Gather& gather, std::int32_t j, const Coefficients& c,
                       std::int16_t* out) {
        Codes_Store(Truncate4(gather(j), c), Truncate4(gather(j + 4), c), out);
    }
};

template <class Isa, class Gather>
std::int32_t Groups_Convert(const Gather& gather, const typename Isa::Coefficients& c,
                            std::int32_t scans, std::int16_t* codes) {
    const std::int32_t covered = gather.Covered(scans);
    std::int32_t j = 0;
    for (; j + GROUP_SCANS <= covered; j += GROUP_SCANS) Isa::Codes8(gather, j, c, codes + j);
    return j;
}

// The kernel: whole groups straight from the block, then the last few scans
// copied word by word into a zero-padded run of one position and converted
// from there.
template <class Isa>
inline void Kernel_Run(const std::uint8_t* raw, int positions, int position, std::int32_t scans,
                       std::int32_t offset, double gain, std::int16_t* codes) {
    const typename Isa::Coefficients c(offset, gain);
    const BlockLayout layout(raw, positions, position);
    std::int32_t done;
    switch (positions) {
        case 1: done = Groups_Convert<Isa>(typename Isa::Gather1(layout), c, scans, codes); break;
        case 2: done = Groups_Convert<Isa>(typename Isa::Gather2(layout), c, scans, codes); break;
        case 4: done = Groups_Convert<Isa>(typename Isa::Gather4(layout), c, scans, codes); break;
        default:
            done = Groups_Convert<Isa>(typename Isa::GatherAny(layout), c, scans, codes);
            break;
    }
    while (done < scans) {
        const std::int32_t count = std::min(GROUP_SCANS, scans - done);
        std::uint8_t run[2 * GROUP_SCANS] = {};
        for (std::int32_t i = 0; i < count; ++i) std::memcpy(run + 2 * i, layout.Word(done + i), 2);
        const typename Isa::Gather1 gather(BlockLayout(run, 1, 0));
        std::int16_t out[GROUP_SCANS];
        Isa::Codes8(gather, 0, c, out);
        std::memcpy(codes + done, out, sizeof(std::int16_t) * static_cast<std::size_t>(count));
        done += count;
    }
}

}  // namespace korvex::block_convert

#endif  // KORVEX_BLOCK_CONVERT_X86
