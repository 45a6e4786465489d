// SPDX-License-Identifier: MIT
// Calibration arithmetic: derivation from the block, defaults, conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "calibration/coefficients.h"

namespace korvex {
namespace {

// Builds calibration blocks word by word and checks the coefficients derived from them, then the
// codes those coefficients give. A block starts with all seven zero and span pairs at 0x4000, and
// a test changes just the words it is about. Pair h feeds two ranges, h and h + 7, which is why
// the expectations come in twos such as 2 and 9. Conversion subtracts the offset from the low 15
// bits of the word, multiplies by the gain, truncates and limits the result to 0 to 4095.
struct Block {
    std::uint8_t bytes[CAL_BLOCK_BYTES] = {'C', 'A', 'L', 0x5A};
    Block() {
        for (int h = 0; h < 7; ++h) {
            Zero(h, 0x4000);
            Span(h, 0x4000);
        }
    }
    // Each pair takes four bytes from byte 14 on: for h = 2 the zero word is at bytes 22 and 23,
    // the span word at 24 and 25.
    void Zero(int h, std::uint16_t v) { Word(14 + 4 * h, v); }
    void Span(int h, std::uint16_t v) { Word(16 + 4 * h, v); }
    void Word(int at, std::uint16_t v) {
        // Low byte first, the reverse of the sample words in a raw scan.
        bytes[at] = static_cast<std::uint8_t>(v);
        bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
};

TEST(Calibration, AllWords0x4000DeriveExactlyTheDefaults) {
    const RangeCoefficients derived = Coefficients_Derive(Block().bytes);
    const RangeCoefficients defaults = Coefficients_Default();
    for (int r = 0; r < RANGE_COUNT; ++r) {
        EXPECT_EQ(derived.offset[r], defaults.offset[r]) << r;
        // Exact comparison of doubles is sound here: 2048 / 0x4000 = 0.125 and 4096 / 0x4000 =
        // 0.25 have no rounding.
        EXPECT_EQ(derived.gain[r], defaults.gain[r]) << r;
    }
    EXPECT_EQ(defaults.offset[4], 0x8000);
    EXPECT_EQ(defaults.gain[11], -0.25);
}

TEST(Calibration, EachWordMovesOnlyItsOwnCoefficients) {
    const RangeCoefficients base = Coefficients_Derive(Block().bytes);
    Block zero_changed;
    zero_changed.Zero(2, 0x4100);
    Block span_changed;
    span_changed.Span(2, 0x3000);
    const RangeCoefficients z = Coefficients_Derive(zero_changed.bytes);
    const RangeCoefficients s = Coefficients_Derive(span_changed.bytes);
    for (int r = 0; r < RANGE_COUNT; ++r) {
        // The zero word moves both offsets and no gain. The span word moves both gains but only
        // range 2's offset, which is zero minus span; range 9's offset is the zero word alone.
        EXPECT_EQ(z.offset[r] != base.offset[r], r == 2 || r == 9) << r;
        EXPECT_EQ(z.gain[r], base.gain[r]) << r;
        EXPECT_EQ(s.offset[r] != base.offset[r], r == 2) << r;
        EXPECT_EQ(s.gain[r] != base.gain[r], r == 2 || r == 9) << r;
    }
    EXPECT_EQ(z.offset[9], 0x4100);
    EXPECT_EQ(s.offset[2], 0x4000 - 0x3000);
    EXPECT_EQ(s.gain[2], 2048.0 / 0x3000);
    EXPECT_EQ(s.gain[9], 4096.0 / 0x3000);
}

TEST(Calibration, FallingRangesSubtractAndNegate) {
    Block block;
    block.Zero(5, 0x3000);
    block.Span(5, 0x2000);
    const RangeCoefficients c = Coefficients_Derive(block.bytes);
    // A falling range adds the span to its offset, 0x3000 + 0x2000, where a rising one subtracts
    // it; its partner, range 12, keeps the plain zero word. Both gains turn negative.
    EXPECT_EQ(c.offset[5], 0x5000);
    EXPECT_EQ(c.gain[5], -2048.0 / 0x2000);
    EXPECT_EQ(c.offset[12], 0x3000);
    EXPECT_EQ(c.gain[12], -4096.0 / 0x2000);
}

struct ConversionCase {
    int range;
    std::uint16_t word;
    int code;
};

TEST(Calibration, DefaultConversionEdges) {
    const RangeCoefficients d = Coefficients_Default();
    // In range 0 (offset 0, gain 0.125) word 7 gives 0.875, cut to 0, and 0x8000 gives 0 because
    // bit 15 is ignored. In range 4 (offset 0x8000, gain -0.125) word 0 gives 4096, limited to
    // 4095, and word 9 gives 4094.875, cut to 4094.
    const ConversionCase cases[] = {
        {0, 0x7FFF, 4095}, {0, 0x0008, 1},     {0, 0x0007, 0},     {0, 0x8000, 0},
        {0, 0x4000, 2048}, {0, 0xFFFF, 4095},  {4, 0x0000, 4095},  {4, 0x0009, 4094},
        {4, 0x4000, 2048}, {4, 0x7FFF, 0},     {7, 0x3FFF, 0},     {7, 0x4000, 0},
        {7, 0x7FFF, 4095}, {11, 0x0000, 4095}, {11, 0x0007, 4094}, {11, 0x4000, 0},
        {11, 0x7FFF, 0},   {2, 0x4000, 2048},  {9, 0x4000, 0},
    };
    for (const ConversionCase& c : cases)
        EXPECT_EQ(Code_From_Raw(d.offset[c.range], d.gain[c.range], c.word), c.code)
            << "range " << c.range << " word " << std::hex << c.word;
}

TEST(Calibration, Span49LandsOneCodeBelowTheMiddle) {
    Block block;
    block.Zero(0, 0x4000);
    block.Span(0, 49);
    const RangeCoefficients c = Coefficients_Derive(block.bytes);
    // The difference is exactly 49, but 2048 / 49 is rounded, so the product lands just under 2048
    // and truncates to 2047.
    EXPECT_EQ(Code_From_Raw(c.offset[0], c.gain[0], 0x4000), 2047);
}

TEST(Calibration, SpanZeroGivesCodeZeroInBothRanges) {
    Block block;
    block.Span(3, 0);
    const RangeCoefficients c = Coefficients_Derive(block.bytes);
    EXPECT_TRUE(std::isinf(c.gain[3]));
    // Word 0x4000 equals the offset, so it multiplies zero by infinity and gives NaN; the other
    // words give infinities of either sign. All must end as code 0.
    for (std::uint32_t word : {0x0000u, 0x2000u, 0x4000u, 0x7FFFu, 0xFFFFu}) {
        EXPECT_EQ(Code_From_Raw(c.offset[3], c.gain[3], static_cast<std::uint16_t>(word)), 0);
        EXPECT_EQ(Code_From_Raw(c.offset[10], c.gain[10], static_cast<std::uint16_t>(word)), 0);
    }
}

// Gains no block yields: a product that leaves 32 bits gives 0 (what the
// x86 truncation gives, and so the worker's kernels), not a clamp.
TEST(Calibration, ProductsBeyond32BitsGiveZero) {
    EXPECT_EQ(Code_From_Raw(-1, 65536.0, 0x7FFE), 4095);  // 32767 * 65536 < 2^31
    EXPECT_EQ(Code_From_Raw(-1, 65536.0, 0x7FFF), 0);     // 32768 * 65536 = 2^31
    // A clamp would turn this huge positive product into 4095; the negative one below would be 0
    // either way.
    EXPECT_EQ(Code_From_Raw(0, 1e300, 0x7FFF), 0);
    EXPECT_EQ(Code_From_Raw(0, -1e300, 0x0001), 0);
    EXPECT_EQ(Code_From_Raw(0, 1e308, 0x7FFF), 0);  // beyond the doubles: infinite
}

}  // namespace
}  // namespace korvex
