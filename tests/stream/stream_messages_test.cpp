// SPDX-License-Identifier: MIT
// The messages' layout: the header's bytes where the table puts them, and
// every frame a reader must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stream_messages.h"

namespace korvex::stream {
namespace {

Header Sample_Header() {
    Header header;
    header.kind = MessageKind::Block;
    header.session = 0x0123456789ABCDEFull;
    // Every byte its own, within what a header may hold: scans end below
    // 2^53, and the sequence number is at most the first scan.
    header.sequence = 0x0011223344556677ull;
    header.first_scan = 0x0012131415161718ull;
    header.scan_count = 0xA1B2C3D4u;
    header.unit_id = 15;
    header.positions = 16;
    header.trigger_scan = -1;
    header.flags = FLAG_OVERFLOW | FLAG_SESSION_START;
    return header;
}

TEST(StreamHeader, FieldsStandWhereTheLayoutSays) {
    const auto bytes = Header_Encode(Sample_Header());
    ASSERT_EQ(bytes.size(), HEADER_BYTES);
    const std::vector<uint8_t> expected = {
        'K',  'V',  'X',  'S',  1,    0,    1,    0,     // magic, version, kind
        0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01,  // session
        0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00,  // sequence
        0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x00,  // first scan
        0xD4, 0xC3, 0xB2, 0xA1, 15,   0,    16,   0,     // scan count, unit, positions
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // triggering scan -1
        3,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0};  // flags, reserved
    EXPECT_EQ(bytes, expected);

    std::string error;
    const auto back = Header_Decode(bytes, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->session, Sample_Header().session);
    EXPECT_EQ(back->sequence, Sample_Header().sequence);
    EXPECT_EQ(back->first_scan, Sample_Header().first_scan);
    EXPECT_EQ(back->scan_count, Sample_Header().scan_count);
    EXPECT_EQ(back->trigger_scan, -1);
    EXPECT_TRUE(back->Overflow());
    EXPECT_TRUE(back->Session_Start());
}

TEST(StreamHeader, RefusesWhatItCannotRead) {
    const auto good = Header_Encode(Sample_Header());
    struct Case {
        const char* what;
        std::size_t at;  // byte changed, or the size cut to this
        uint8_t value;
        bool cut;
    };
    const Case cases[] = {{"short frame", 63, 0, true}, {"magic", 0, 'X', false},
                          {"version 2", 4, 2, false},   {"kind 0", 6, 0, false},
                          {"kind 4", 6, 4, false},      {"no positions", 38, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        if (c.cut) bytes.resize(c.at);
        else bytes[c.at] = c.value;
        std::string error;
        EXPECT_FALSE(Header_Decode(bytes, &error));
        EXPECT_FALSE(error.empty());
    }
    auto longer = good;
    longer.push_back(0);
    std::string error;
    EXPECT_FALSE(Header_Decode(longer, &error));
}

TEST(StreamCodes, PlanarInInterleavedLittleEndianOut) {
    // Two positions, three scans, in a block of four (the last slot unused).
    const int16_t planar[] = {1, 2, 3, 99, 0x0102, -1, 4095, 99};
    // The codes of one position lie together in a row of 4 slots, so scan s of position p is
    // planar[4 * p + s]. Scan 1 gives 2 and -1, sent as 2, 0, 0xFF, 0xFF; the 99 of each unused
    // slot must not appear.
    const auto body = Codes_Encode(planar, 4, 3, 2);
    const std::vector<uint8_t> expected = {1, 0, 0x02, 0x01, 2, 0, 0xFF, 0xFF, 3, 0, 0xFF, 0x0F};
    EXPECT_EQ(body, expected);

    Header header = Sample_Header();
    header.scan_count = 3;
    header.positions = 2;
    std::string error;
    // Decoding keeps the order of the body, scan by scan, and does not go back to the planar one.
    const auto codes = Codes_Decode(header, body, &error);
    ASSERT_TRUE(codes) << error;
    EXPECT_EQ(*codes, (std::vector<int16_t>{1, 0x0102, 2, -1, 3, 4095}));

    // Four scans of two positions need 16 bytes and the body has 12.
    header.scan_count = 4;
    EXPECT_FALSE(Codes_Decode(header, body, &error));
}

TEST(StreamTopic, ExactUnitTopicsOnly) {
    EXPECT_EQ(Topic_Of(13), "korvex/unit/13");
    const std::pair<const char*, std::optional<uint16_t>> cases[] = {
        {"korvex/unit/0", 0},
        {"korvex/unit/13", 13},
        {"korvex/unit/65535", 65535},
        {"korvex/unit/", std::nullopt},
        {"korvex/unit/01", std::nullopt},
        {"korvex/unit/65536", std::nullopt},
        {"korvex/unit/1x", std::nullopt},
        {"korvex/unit/-1", std::nullopt},
        {"other/unit/1", std::nullopt}};
    for (const auto& [topic, unit] : cases) EXPECT_EQ(Topic_Unit(topic), unit) << topic;
}

}  // namespace
}  // namespace korvex::stream
