// SPDX-License-Identifier: MIT
// The worker's conversion kernels, every instruction-set variant this
// processor runs, against Code_From_Raw word by word: every 16-bit word in
// every range of derived and edge coefficients, every position count with
// scan counts that leave tails, one position at a time and all at once, and
// the split into one run per position against the words themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "acquisition/block_convert_variants.h"
#include "calibration/coefficients.h"

namespace korvex {

// Test names and failures name the variant.
void PrintTo(const BlockConvertVariant& variant, std::ostream* out) { *out << variant.name; }

namespace {

struct Coefficient {
    std::int32_t offset;
    double gain;
};

// Every range of the default block and of random blocks, then gains and
// offsets no block yields: zero, infinite, NaN, beyond 32 bits, tiny, and the
// ends of the offsets a block can give.
std::vector<Coefficient> Coefficient_Sets() {
    std::vector<Coefficient> sets;
    auto add_ranges = [&](const RangeCoefficients& c) {
        for (int r = 0; r < RANGE_COUNT; ++r) sets.push_back({c.offset[r], c.gain[r]});
    };
    add_ranges(Coefficients_Default());
    std::mt19937 random(20240611);
    for (int b = 0; b < 4; ++b) {
        std::uint8_t block[CAL_BLOCK_BYTES] = {'C', 'A', 'L'};
        for (std::size_t i = 14; i < CAL_BLOCK_USED_BYTES; ++i)
            block[i] = static_cast<std::uint8_t>(random());
        block[16] = 49;  // span word 49: one code below the middle
        block[17] = 0;
        block[24] = block[25] = 0;  // span word 0: infinite gains
        block[28] = block[29] = 0xFF;
        add_ranges(Coefficients_Derive(block));
    }
    const double inf = std::numeric_limits<double>::infinity();
    const double gains[] = {0.0,     -0.0,  inf,    -inf,  std::nan(""), 4096.0, -4096.0,
                            65536.0, 1e300, -1e300, 1e308, 5e-324,       -0.125};
    for (double gain : gains)
        for (std::int32_t offset : {-65535, -1, 0, 0x4000, 131070}) sets.push_back({offset, gain});
    return sets;
}

// Word w of a block: every value once in 65536 words, bit 15 included, in an
// order that gives neighbouring positions unrelated words.
std::uint16_t Word_At(std::size_t w) { return static_cast<std::uint16_t>(w * 40503u + 12345u); }

std::vector<std::uint8_t> Block_Of(int positions, std::int32_t scans, std::size_t first) {
    std::vector<std::uint8_t> raw(2 * static_cast<std::size_t>(positions) * scans);
    for (std::size_t w = 0; w < raw.size() / 2; ++w) {
        const std::uint16_t word = Word_At(first + w);
        raw[2 * w] = static_cast<std::uint8_t>(word >> 8);
        raw[2 * w + 1] = static_cast<std::uint8_t>(word);
    }
    return raw;
}

std::uint16_t Word_Of(const std::vector<std::uint8_t>& raw, std::size_t w) {
    return static_cast<std::uint16_t>(raw[2 * w] << 8 | raw[2 * w + 1]);
}

class BlockConvertVariantTest : public testing::TestWithParam<BlockConvertVariant> {
protected:
    void SetUp() override {
        if (!GetParam().runnable())
            GTEST_SKIP() << GetParam().name << " does not run on this processor";
    }
};

TEST_P(BlockConvertVariantTest, EveryWordOfEveryCoefficientSet) {
    const std::vector<std::uint8_t> raw = Block_Of(1, 65536, 0);
    std::vector<std::int16_t> codes(65536);
    for (const Coefficient& c : Coefficient_Sets()) {
        GetParam().convert(raw.data(), 1, 0, 65536, c.offset, c.gain, codes.data());
        int mismatches = 0;
        for (std::size_t w = 0; w < codes.size() && mismatches < 3; ++w) {
            const std::int16_t expected = Code_From_Raw(c.offset, c.gain, Word_Of(raw, w));
            if (codes[w] != expected) {
                ++mismatches;
                ADD_FAILURE() << "offset " << c.offset << " gain " << c.gain << " word " << std::hex
                              << Word_Of(raw, w) << std::dec << ": " << codes[w] << ", not "
                              << expected;
            }
        }
    }
}

// Each position with its own coefficients; runs one code longer than asked,
// so a write past the end shows.
TEST_P(BlockConvertVariantTest, EveryPositionCountAndTail) {
    const std::vector<Coefficient> sets = Coefficient_Sets();
    constexpr std::int16_t UNTOUCHED = -7;
    std::size_t first = 0;
    for (int positions = 1; positions <= 16; ++positions) {
        const std::int32_t all_words = (65536 + positions - 1) / positions | 1;
        for (std::int32_t scans : {1, 3, 7, 9, 15, 17, 23, 33, 255, 257, all_words}) {
            SCOPED_TRACE(std::to_string(positions) + " positions, " + std::to_string(scans) +
                         " scans");
            const std::vector<std::uint8_t> raw = Block_Of(positions, scans, first);
            first += raw.size() / 2;
            std::int32_t offsets[16];
            double gains[16];
            for (int k = 0; k < positions; ++k) {
                const Coefficient& c = sets[(first + 7 * k) % sets.size()];
                offsets[k] = c.offset;
                gains[k] = c.gain;
            }
            std::vector<std::vector<std::int16_t>> single(positions), all(positions),
                split(positions);
            std::int16_t* all_runs[16];
            std::int16_t* split_runs[16];
            for (int k = 0; k < positions; ++k) {
                single[k].assign(scans + 1, UNTOUCHED);
                all[k].assign(scans + 1, UNTOUCHED);
                split[k].assign(scans + 1, UNTOUCHED);
                all_runs[k] = all[k].data();
                split_runs[k] = split[k].data();
                GetParam().convert(raw.data(), positions, k, scans, offsets[k], gains[k],
                                   single[k].data());
            }
            Scans_Convert_With(GetParam(), raw.data(), positions, scans, offsets, gains, all_runs);
            GetParam().deinterleave(raw.data(), positions, scans, split_runs);
            int mismatches = 0;
            for (int k = 0; k < positions && mismatches < 3; ++k) {
                EXPECT_EQ(single[k][scans], UNTOUCHED) << "position " << k;
                EXPECT_EQ(all[k][scans], UNTOUCHED) << "position " << k;
                EXPECT_EQ(split[k][scans], UNTOUCHED) << "position " << k;
                for (std::int32_t j = 0; j < scans && mismatches < 3; ++j) {
                    const std::size_t w = static_cast<std::size_t>(j) * positions + k;
                    const std::uint16_t word = Word_Of(raw, w);
                    const std::int16_t expected = Code_From_Raw(offsets[k], gains[k], word);
                    if (single[k][j] != expected || all[k][j] != expected ||
                        std::memcmp(&split[k][j], &raw[2 * w], 2) != 0) {
                        ++mismatches;
                        ADD_FAILURE() << "position " << k << " scan " << j << " word " << std::hex
                                      << word << std::dec << ": " << single[k][j] << " and "
                                      << all[k][j] << ", not " << expected << ", or split wrong";
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, BlockConvertVariantTest,
                         testing::ValuesIn(Block_Convert_Variants()),
                         [](const testing::TestParamInfo<BlockConvertVariant>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace korvex
