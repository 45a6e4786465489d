// SPDX-License-Identifier: MIT
// Identity and diagnostics through the exports: the version, the coefficients
// and block the open loaded, the interface name.
#include <array>
#include <cmath>
#include <cstring>
#include <regex>
#include <string>

#include "api_fixture.h"

namespace korvex::testing {
namespace {

using Identity = ApiTest;

// Reads unit 0's or another unit's block straight from the simulator, so that a test can compare
// the library's view of the block with a source that does not pass through the library. The array
// starts as zeros, and a failed read is recorded without ending the test.
std::array<std::uint8_t, 128> Sim_Block(int unit) {
    std::array<std::uint8_t, 128> block{};
    EXPECT_EQ(KorvexSim_Unit_Calibration_Get(unit, block.data()), 0);
    return block;
}

// Joins two bytes, low byte first, into a value of 0 to 65535 that is never negative: bytes 0x00,
// 0x40 give 0x4000. The caller keeps at + 1 below 128.
std::int32_t Word(const std::array<std::uint8_t, 128>& block, int at) {
    return block[at] | (block[at + 1] << 8);
}

// The code the header's formula gives: (raw - offset) * gain, truncated,
// clamped to 0..4095.
int Formula_Code(const KorvexCalibration& c, int range, std::uint16_t word) {
    // Bit 15 of the raw word takes no part, so 0xFFFF counts as 0x7FFF. The difference may be
    // negative; with a negative gain that is what gives a positive code.
    const double p =
        static_cast<double>((word & 0x7FFF) - c.range_offset[range]) * c.range_gain[range];
    // Truncating comes before clamping, so 4095.875 gives 4095. The limits are compared as
    // doubles, and only a value already within them is cast to int.
    const double t = std::trunc(p);
    return t > 4095 ? 4095 : (t < 0 ? 0 : static_cast<int>(t));
}

TEST_F(Identity, VersionIsTheProjectsVersion) {
    const char* version = Korvex_Version();
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, KORVEX_EXPECTED_VERSION);
    // regex_match has to match the whole string, so a suffix after the third number would fail
    // here.
    EXPECT_TRUE(std::regex_match(version, std::regex(R"([0-9]+\.[0-9]+\.[0-9]+)"))) << version;
    EXPECT_EQ(Korvex_Version(), version);  // static: the same string every time
}

TEST_F(Identity, DefaultBlockCoefficientsAreTheOnesConversionsUse) {
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    KorvexCalibration c;
    // A non-zero fill shows that the zeros expected in reserved were written by the call and not
    // left over.
    std::memset(&c, 0xA5, sizeof c);
    ASSERT_EQ(Korvex_Calibration_Get(0, &c), KORVEX_STATUS_OK);
    EXPECT_EQ(c.from_block, 1);
    for (std::uint8_t byte : c.reserved) EXPECT_EQ(byte, 0);

    // The unit's own words, by the block's layout.
    const auto block = Sim_Block(0);
    // Each of the seven settings has a zero word and a span word, 4 bytes apart: setting 0 at 14
    // and 16, setting 6 at 38 and 40. Ranges h and h + 7 are derived from the same pair.
    for (int h = 0; h < 7; ++h) {
        const std::int32_t zero = Word(block, 14 + 4 * h), span = Word(block, 16 + 4 * h);
        // Settings 4 to 6 have codes that fall as the raw word rises. In both directions the lower
        // range puts the zero word at mid-scale: rising, (zero - (zero - span)) * 2048 / span is
        // 2048, and falling, the two minus signs cancel to the same 2048. The upper range puts it
        // at code 0.
        const bool falling = h >= 4;
        EXPECT_EQ(c.range_offset[h], falling ? zero + span : zero - span) << h;
        EXPECT_EQ(c.range_offset[h + 7], zero) << h;
        EXPECT_EQ(c.range_gain[h], (falling ? -2048.0 : 2048.0) / span) << h;
        EXPECT_EQ(c.range_gain[h + 7], (falling ? -4096.0 : 4096.0) / span) << h;
    }
    // What single conversions give is what the formula gives with them.
    for (int range = 0; range < 14; ++range) {
        // Both ends of the 15-bit raw span are included, so the clamps are exercised as well as
        // values around the middle.
        for (std::uint16_t word : {0x0000, 0x1234, 0x3F00, 0x4000, 0x4321, 0x6000, 0x7FFF}) {
            KorvexSim_Unit_Raw_Set(0, 3, word);
            // No conversion gives -1, so a code that was not written would show.
            std::int16_t code = -1;
            ASSERT_EQ(Korvex_Single_Sample(0, 3, static_cast<std::uint8_t>(range), &code),
                      KORVEX_STATUS_OK);
            EXPECT_EQ(code, Formula_Code(c, range, word)) << "range " << range << " word " << word;
        }
    }

    std::array<std::uint8_t, 128> got;
    // Bytes the call failed to write would stay 0xEE and differ from the expected block.
    got.fill(0xEE);
    ASSERT_EQ(Korvex_Calibration_Block_Get(0, got.data()), KORVEX_STATUS_OK);
    auto expected = block;
    expected[3] = 0;  // the library's copy holds 0 there
    EXPECT_EQ(got, expected);
}

TEST_F(Identity, BlockWithoutSignatureOrCutShortGivesTheDefaults) {
    struct Case {
        const char* what;
        char first;
        std::uint32_t length;
    };
    // The derivation reads up to byte 41, the high byte of the last span word, so 41 bytes are one
    // too few. The other case is complete and fails on its first letter alone.
    for (const Case& k :
         {Case{"lower-case signature", 'c', 128}, Case{"cut at 41 bytes", 'C', 41}}) {
        auto block = Sim_Block(0);
        block[0] = static_cast<std::uint8_t>(k.first);
        block[20] = 0x77;  // a span word: the copy shows it whatever the verdict
        // The block has to be in place before the open, because the open is what loads it.
        KorvexSim_Unit_Calibration_Set(0, block.data(), k.length);
        ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK) << k.what;
        KorvexCalibration c{};
        ASSERT_EQ(Korvex_Calibration_Get(0, &c), KORVEX_STATUS_OK);
        EXPECT_EQ(c.from_block, 0) << k.what;
        // The defaults equal what a block with every zero and span word at 0x4000 would give: 2048
        // / 16384 is 0.125, with offset 0 rising and 0x8000 falling. Raw 0x4000 then reads 2048 in
        // range 0 and also in range 4, as (16384 - 32768) * -0.125.
        for (int r = 0; r < 14; ++r) {
            const int h = r % 7;
            const bool falling = h >= 4;
            EXPECT_EQ(c.range_offset[r], r >= 7 ? 0x4000 : (falling ? 0x8000 : 0)) << r;
            EXPECT_EQ(c.range_gain[r], (r >= 7 ? 0.25 : 0.125) * (falling ? -1 : 1)) << r;
        }
        std::array<std::uint8_t, 128> got{};
        ASSERT_EQ(Korvex_Calibration_Block_Get(0, got.data()), KORVEX_STATUS_OK);
        EXPECT_EQ(got[0], k.first);
        EXPECT_EQ(got[3], 0);
        EXPECT_EQ(got[20], 0x77);
        // For the cut block this looks at byte 41, the first one not sent. A whole block has no
        // such byte, and index 128 would lie outside the array.
        if (k.length < 128) {
            EXPECT_EQ(got[k.length], 0) << "bytes not sent read 0";
        }
        // Without the close, the next case's open would be refused and its block not loaded.
        Korvex_Device_Close(0);
    }
}

TEST_F(Identity, InterfaceNameAndItsCapacity) {
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    char name[KORVEX_INTERFACE_NAME_MAX];
    ASSERT_EQ(Korvex_Interface_Name_Get(0, name, sizeof name), KORVEX_STATUS_OK);
    EXPECT_STREQ(name, "sim:0");

    // Exactly the name and its NUL fit; one byte less is refused, untouched.
    std::memset(name, 'x', sizeof name);
    // "sim:0" is 5 characters, and the NUL makes 6.
    EXPECT_EQ(Korvex_Interface_Name_Get(0, name, 6), KORVEX_STATUS_OK);
    EXPECT_STREQ(name, "sim:0");
    // Filled again, so that a refused call that still wrote the name would be seen in the first
    // byte.
    std::memset(name, 'x', sizeof name);
    for (std::int32_t capacity : {5, 1, 0, -1}) {
        EXPECT_EQ(Korvex_Interface_Name_Get(0, name, capacity), KORVEX_STATUS_BAD_PARAMETER)
            << capacity;
    }
    EXPECT_EQ(name[0], 'x');

    // A name beyond ASCII (and beyond U+FFFF) comes back as the UTF-8 it was
    // given, though the platform holds it in UTF-16.
    const std::string path =
        "\\\\?\\usb#vid_1234&pid_5678#Mess\xC3\xA4pparat\xF0\x9F\x94\x8C#{guid}";
    ASSERT_EQ(KorvexSim_Unit_Path_Set(1, path.c_str()), 0);
    ASSERT_EQ(Korvex_Device_Open(1), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Interface_Name_Get(1, name, sizeof name), KORVEX_STATUS_OK);
    EXPECT_EQ(std::string(name), path);
    // size() counts UTF-8 bytes without the NUL, so this capacity is exactly one byte short.
    EXPECT_EQ(Korvex_Interface_Name_Get(1, name, static_cast<std::int32_t>(path.size())),
              KORVEX_STATUS_BAD_PARAMETER);
}

TEST_F(Identity, NotOpenAndNullPointersWriteNothing) {
    KorvexCalibration c;
    std::memset(&c, 0x5A, sizeof c);
    std::uint8_t block[128];
    std::memset(block, 0x5A, sizeof block);
    char name[64] = "untouched";
    // 0 and 15 are IDs a unit could have, 16 and -1 are not; both kinds get the same status here.
    for (int id : {0, 15, 16, -1}) {
        const auto unit = static_cast<std::int16_t>(id);
        EXPECT_EQ(Korvex_Calibration_Get(unit, &c), KORVEX_STATUS_NOT_OPEN) << id;
        EXPECT_EQ(Korvex_Calibration_Block_Get(unit, block), KORVEX_STATUS_NOT_OPEN) << id;
        EXPECT_EQ(Korvex_Interface_Name_Get(unit, name, sizeof name), KORVEX_STATUS_NOT_OPEN) << id;
        // The unit test comes first, also before a null pointer.
        EXPECT_EQ(Korvex_Calibration_Get(unit, nullptr), KORVEX_STATUS_NOT_OPEN) << id;
    }
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    Korvex_Device_Close(0);  // closed again: as never opened
    EXPECT_EQ(Korvex_Calibration_Get(0, &c), KORVEX_STATUS_NOT_OPEN);
    EXPECT_EQ(Korvex_Interface_Name_Get(0, name, sizeof name), KORVEX_STATUS_NOT_OPEN);
    // The memset pattern, seen through a 32-bit field.
    EXPECT_EQ(c.range_offset[0], 0x5A5A5A5A);
    EXPECT_EQ(block[0], 0x5A);
    EXPECT_STREQ(name, "untouched");

    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    // Counted after the open, which sends requests of its own.
    const std::int64_t requests = KorvexSim_Unit_Requests(0, -1);
    EXPECT_EQ(Korvex_Calibration_Get(0, nullptr), KORVEX_STATUS_BAD_PARAMETER);
    EXPECT_EQ(Korvex_Calibration_Block_Get(0, nullptr), KORVEX_STATUS_BAD_PARAMETER);
    EXPECT_EQ(Korvex_Interface_Name_Get(0, nullptr, 64), KORVEX_STATUS_BAD_PARAMETER);
    EXPECT_EQ(KorvexSim_Unit_Requests(0, -1), requests);  // none of them asks the unit
}

}  // namespace
}  // namespace korvex::testing
