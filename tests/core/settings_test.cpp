// SPDX-License-Identifier: MIT
// The settings record: layout, validation order, the start request, the
// channel code and the worker's pacing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/pacing.h"
#include "acquisition/settings.h"
#include "core/channel_code.h"

namespace korvex {
namespace {

// Pins the settings record from its byte layout to the start request built from it. Both checking
// tests start from one accepted record, change a few fields and compare the verdict, and where
// asked for the text, with literals; the table puts each record through the internal validator and
// the exported check, so the two cannot drift apart. Separate tables hold the request bytes, the
// channel codes and the pause lengths. No test opens a unit or leaves anything behind for another,
// so they can run in any order.
static_assert(sizeof(SamplingSettings) == 52);
// From here to trigger_level are 33 bytes: two lists of 16 one-byte entries and one byte more.
// Padding or a wider entry would move trigger_level off 34.
static_assert(offsetof(SamplingSettings, channel) == 1);
static_assert(offsetof(SamplingSettings, trigger_level) == 34);
// With the size at 52, sample_count fills the last four bytes and no tail padding follows it.
static_assert(offsetof(SamplingSettings, sample_count) == 48);

// The baseline sits on several limits at once, so that a change of one tips it over: 40 us is the
// least for 4 positions, trigger channel 3 is the last position, and one sample leaves room for no
// pretrigger. The braces zero the rest, so all channels and ranges start at 0.
SamplingSettings Valid() {
    SamplingSettings s{};
    s.channel_count = 4;
    s.trigger_mode = TRIGGER_RISING;
    s.trigger_level = 100;
    s.trigger_channel = 3;
    s.clock_source = 0;
    s.interval_us = 40;
    s.pretrigger_count = 0;
    s.sample_count = 1;
    return s;
}

struct ValidationCase {
    const char* what;
    // Gets a fresh copy of the baseline, so a row states only what differs from it and cannot
    // affect the next row.
    std::function<void(SamplingSettings&)> change;
    const char* refusal;  // "" for a record the start accepts
};

// Each limit is tried on the value just inside and the value just outside where both exist. Some
// rows break more than one rule and so fix the order: with 0 samples the pretrigger of 0 is no
// longer less than the sample count, yet the text must name sample_count.
TEST(SettingsValidate, Table) {
    const std::vector<ValidationCase> cases = {
        {"valid", [](SamplingSettings&) {}, ""},
        {"count 0", [](SamplingSettings& s) { s.channel_count = 0; },
         "channel_count is 0; accepted: 1 to 16"},
        {"count -1", [](SamplingSettings& s) { s.channel_count = -1; },
         "channel_count is -1; accepted: 1 to 16"},
        {"count 17", [](SamplingSettings& s) { s.channel_count = 17; },
         "channel_count is 17; accepted: 1 to 16"},
        {"count 1",
         [](SamplingSettings& s) {
             s.channel_count = 1;
             // The baseline's trigger channel 3 is past a list of one, and would be refused in its
             // place.
             s.trigger_channel = 0;
             s.interval_us = 10;
         },
         ""},
        {"count 16",
         [](SamplingSettings& s) {
             s.channel_count = 16;
             // The least interval grows with the list: 16 positions at 10 us each need 160, and
             // the baseline's 40 would be refused.
             s.interval_us = 160;
         },
         ""},
        {"channel -1", [](SamplingSettings& s) { s.channel[2] = -1; },
         "channel[2] is -1; accepted: 0 to 15"},
        {"channel 16", [](SamplingSettings& s) { s.channel[3] = 16; },
         "channel[3] is 16; accepted: 0 to 15"},
        {"range -1", [](SamplingSettings& s) { s.range[0] = -1; },
         "range[0] is -1; accepted: 0 to 13"},
        {"range 14", [](SamplingSettings& s) { s.range[1] = 14; },
         "range[1] is 14; accepted: 0 to 13"},
        {"bad entries past the count",
         [](SamplingSettings& s) {
             // With a count of 4 the list ends at index 3, so neither index 4 nor index 15 may be
             // looked at.
             s.channel[4] = -1;
             s.range[15] = 14;
         },
         ""},
        {"mode 0", [](SamplingSettings& s) { s.trigger_mode = 0; },
         "trigger_mode is 0; accepted: 1 to 7"},
        {"mode -1", [](SamplingSettings& s) { s.trigger_mode = -1; },
         "trigger_mode is -1; accepted: 1 to 7"},
        {"mode 8", [](SamplingSettings& s) { s.trigger_mode = 8; },
         "trigger_mode is 8; accepted: 1 to 7"},
        {"modes 1-3 ignore level and channel",
         [](SamplingSettings& s) {
             s.trigger_mode = 3;
             // Level 0 and channel -1 are each refused in modes 4 to 7 by the rows below; mode 3
             // is the last that accepts them.
             s.trigger_level = 0;
             s.trigger_channel = -1;
         },
         ""},
        {"level 0", [](SamplingSettings& s) { s.trigger_level = 0; },
         "trigger_level is 0; accepted: 1 to 4094 in trigger modes 4 to 7"},
        {"level 4095",
         [](SamplingSettings& s) {
             // The level and trigger channel rows take turns with modes 5, 6 and 7 beside the
             // baseline's mode, so that the rule is seen to cover the whole group.
             s.trigger_mode = 7;
             s.trigger_level = 4095;
         },
         "trigger_level is 4095; accepted: 1 to 4094 in trigger modes 4 to 7"},
        {"level 1", [](SamplingSettings& s) { s.trigger_level = 1; }, ""},
        {"level 4094",
         [](SamplingSettings& s) {
             s.trigger_mode = 5;
             s.trigger_level = 4094;
         },
         ""},
        {"trigger channel = count", [](SamplingSettings& s) { s.trigger_channel = 4; },
         "trigger_channel is 4; accepted: 0 to 3 (a list position) in trigger modes 4 to 7"},
        {"trigger channel -1",
         [](SamplingSettings& s) {
             s.trigger_mode = 6;
             s.trigger_channel = -1;
         },
         "trigger_channel is -1; accepted: 0 to 3 (a list position) in trigger modes 4 to 7"},
        {"clock 2", [](SamplingSettings& s) { s.clock_source = 2; },
         "clock_source is 2; accepted: 0 or 1"},
        {"clock -1", [](SamplingSettings& s) { s.clock_source = -1; },
         "clock_source is -1; accepted: 0 or 1"},
        {"interval 39 for 4 positions", [](SamplingSettings& s) { s.interval_us = 39; },
         "interval_us is 39; accepted: 40 to 16777215 with the internal clock and 4 list positions "
         "(10 per position)"},
        {"interval 16777215", [](SamplingSettings& s) { s.interval_us = 16777215; }, ""},
        {"interval 16777216", [](SamplingSettings& s) { s.interval_us = 16777216; },
         "interval_us is 16777216; accepted: 40 to 16777215 with the internal clock and 4 list "
         "positions (10 per position)"},
        {"external clock, interval 0",
         [](SamplingSettings& s) {
             s.clock_source = 1;
             // Under the internal clock this would be below the 40 us minimum; with clock source 1
             // neither 0 nor a negative interval counts.
             s.interval_us = 0;
         },
         ""},
        {"external clock, interval negative",
         [](SamplingSettings& s) {
             s.clock_source = 1;
             s.interval_us = -5;
         },
         ""},
        {"pretrigger = samples", [](SamplingSettings& s) { s.pretrigger_count = 1; },
         "pretrigger_count is 1; accepted: 0, less than sample_count (1)"},
        {"pretrigger -1", [](SamplingSettings& s) { s.pretrigger_count = -1; },
         "pretrigger_count is -1; accepted: 0 to 10000000"},
        {"samples 10^7, pretrigger 10^7-1",
         [](SamplingSettings& s) {
             s.sample_count = 10000000;
             // The largest record accepted: the pretrigger may reach one less than the sample
             // count, here 9999999 of 10000000.
             s.pretrigger_count = 9999999;
         },
         ""},
        {"samples 10^7+1", [](SamplingSettings& s) { s.sample_count = 10000001; },
         "sample_count is 10000001; accepted: 1 to 10000000"},
        {"samples 0", [](SamplingSettings& s) { s.sample_count = 0; },
         "sample_count is 0; accepted: 1 to 10000000"},
        {"same channel twice",
         [](SamplingSettings& s) {
             s.channel[1] = 3;
             s.channel[2] = 3;
             // Channel 3 stands at positions 1 and 2 with ranges 0 and 7: a repeated channel is
             // allowed, also with another range.
             s.range[2] = 7;
         },
         ""},
    };
    for (const ValidationCase& c : cases) {
        SamplingSettings s = Valid();
        c.change(s);
        // An empty refusal text marks an accepted record, so one string gives both the expected
        // verdict and the expected message.
        const bool accepted = *c.refusal == 0;
        EXPECT_EQ(Settings_Validate(s), accepted ? STATUS_OK : STATUS_BAD_PARAMETER) << c.what;
        // The export gives the same verdict and names the field.
        std::uint16_t verdict = 0xFFFF;
        char text[KORVEX_SETTINGS_TEXT_MAX];
        // The return value only says whether the arguments were usable. A bad record still returns
        // OK here and is reported through the verdict.
        ASSERT_EQ(Korvex_Settings_Check(&s, &verdict, text, sizeof text), KORVEX_STATUS_OK);
        EXPECT_EQ(verdict, accepted ? KORVEX_STATUS_OK : KORVEX_STATUS_BAD_PARAMETER) << c.what;
        EXPECT_STREQ(text, c.refusal) << c.what;
    }
}

// The capacity counts the terminating zero: the expected text has 33 characters, so 33 is refused
// and 34 is enough.
TEST(SettingsCheck, ArgumentsAndCapacity) {
    SamplingSettings s = Valid();
    s.range[1] = 14;
    const std::string expected = "range[1] is 14; accepted: 0 to 13";
    std::uint16_t verdict = 0xFFFF;
    char text[64];
    // The filler and the 0xFFFF verdict are values the check would not produce here, so a refused
    // call that wrote to either output would show.
    std::memset(text, 'x', sizeof text);
    // One byte short: refused, nothing written.
    EXPECT_EQ(Korvex_Settings_Check(&s, &verdict, text, static_cast<std::int32_t>(expected.size())),
              KORVEX_STATUS_BAD_PARAMETER);
    EXPECT_EQ(verdict, 0xFFFF);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(
        Korvex_Settings_Check(&s, &verdict, text, static_cast<std::int32_t>(expected.size() + 1)),
        KORVEX_STATUS_OK);
    EXPECT_EQ(text, expected);
    // The verdict alone.
    verdict = 0xFFFF;
    // A null text is accepted only together with capacity 0; further down, null with capacity 10
    // is refused.
    EXPECT_EQ(Korvex_Settings_Check(&s, &verdict, nullptr, 0), KORVEX_STATUS_OK);
    EXPECT_EQ(verdict, KORVEX_STATUS_BAD_PARAMETER);
    // Each of the last four calls has one unusable argument: no record, no verdict, no text
    // despite a capacity, and a negative capacity.
    EXPECT_EQ(Korvex_Settings_Check(nullptr, &verdict, text, sizeof text),
              KORVEX_STATUS_BAD_PARAMETER);
    EXPECT_EQ(Korvex_Settings_Check(&s, nullptr, text, sizeof text), KORVEX_STATUS_BAD_PARAMETER);
    EXPECT_EQ(Korvex_Settings_Check(&s, &verdict, nullptr, 10), KORVEX_STATUS_BAD_PARAMETER);
    EXPECT_EQ(Korvex_Settings_Check(&s, &verdict, text, -1), KORVEX_STATUS_BAD_PARAMETER);
}

// Uses a buffer of exactly KORVEX_SETTINGS_TEXT_MAX. A longer message or a new field needs a case
// here, because a text that does not fit makes the whole check fail.
TEST(SettingsCheck, LongestTextsFitTheBound) {
    SamplingSettings s = Valid();
    s.channel_count = 16;
    s.trigger_channel = 0;
    // The smallest 32-bit value prints with the most characters, ten digits and a sign, and 16
    // positions make the other numbers in the sentence longer too.
    s.interval_us = INT32_MIN;
    std::uint16_t verdict = 0;
    char text[KORVEX_SETTINGS_TEXT_MAX];
    EXPECT_EQ(Korvex_Settings_Check(&s, &verdict, text, sizeof text), KORVEX_STATUS_OK);
    EXPECT_STREQ(text, "interval_us is -2147483648; accepted: 160 to 16777215 with the internal "
                       "clock and 16 list positions (10 per position)");
    s = Valid();
    s.sample_count = MAX_SAMPLE_COUNT;
    // Equal to the sample count, so one too many. The upper bound printed is the sample count less
    // one, 9999999; in the table's row with one sample it is 0 and the text shortens to a plain 0.
    s.pretrigger_count = MAX_SAMPLE_COUNT;
    EXPECT_EQ(Korvex_Settings_Check(&s, &verdict, text, sizeof text), KORVEX_STATUS_OK);
    EXPECT_STREQ(
        text,
        "pretrigger_count is 10000000; accepted: 0 to 9999999, less than sample_count (10000000)");
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
    std::string out;
    // Room for a space, two digits and the terminating zero. The first byte gets no space, so the
    // result compares directly with the literals.
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

// Compares whole requests, so a byte that moves, or a change of length, fails as well as a wrong
// value. The interval goes out less one: 1000 appears as 03 E7, which is 999, and an interval of 0
// with clock source 1 wraps to FF FF FF.
TEST(StartMessage, WorkedExamples) {
    struct Case {
        std::vector<std::pair<int, int>> positions;
        int mode, clock, interval;
        const char* request;
    };
    std::vector<std::pair<int, int>> sixteen;
    // The remainder runs through all 14 ranges, 0 to 13, then starts again, so positions 14 and 15
    // get ranges 0 and 1.
    for (int k = 0; k < 16; ++k) sixteen.push_back({k, k % 14});
    const Case cases[] = {
        {{{0, 0}, {9, 8}, {15, 13}},
         3,
         0,
         1000,
         "80 03 08 31 F6 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03 E7 01"},
        {{{5, 6}},
         4,
         0,
         10,
         "80 01 AE 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 09 00"},
        {{{7, 7}, {8, 0}},
         1,
         1,
         0,
         "80 02 E8 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 FF FF FF 00"},
        {sixteen, 6, 0, 16777215,
         "80 10 08 29 4A 6B 8C AD CE E8 11 32 53 74 95 B6 D0 F1 00 FF FF FE 00"},
    };
    for (const Case& c : cases) {
        // sample_count stays 0, which validation refuses. The builder is called directly and is
        // expected to build the request without checking the record.
        SamplingSettings s{};
        s.channel_count = static_cast<std::int8_t>(c.positions.size());
        for (std::size_t k = 0; k < c.positions.size(); ++k) {
            s.channel[k] = static_cast<std::int8_t>(c.positions[k].first);
            s.range[k] = static_cast<std::int8_t>(c.positions[k].second);
        }
        // Garbage past the count must not reach the request.
        for (std::size_t k = c.positions.size(); k < 16; ++k) s.channel[k] = s.range[k] = -1;
        s.trigger_mode = static_cast<std::int8_t>(c.mode);
        s.clock_source = static_cast<std::int8_t>(c.clock);
        s.interval_us = c.interval;
        std::uint8_t request[START_REQUEST_BYTES];
        Start_Message_Build(s, request);
        EXPECT_EQ(Hex(request, sizeof request), c.request);
    }
}

// Ranges 2 and 9 on channel 5 give the same code, so a code alone does not tell which range was
// asked for.
TEST(ChannelCode, Examples) {
    EXPECT_EQ(Channel_Code(0, 0), 0x08);
    EXPECT_EQ(Channel_Code(5, 2), 0xAA);
    EXPECT_EQ(Channel_Code(5, 9), 0xAA);
    EXPECT_EQ(Channel_Code(13, 2), 0xB2);
    EXPECT_EQ(Channel_Code(8, 7), 0x10);
    EXPECT_EQ(Channel_Code(15, 13), 0xF6);
}

TEST(Pacing, OnePausePerPass) {
    struct Case {
        std::int32_t interval;
        int pause_ms;
    };
    // The two sleeps of the pacing rule as one; below 3 scans per second and
    // for negative intervals a pause instead of none (no busy loop).
    const Case cases[] = {
        {0, 2},
        {10, 2},
        {909, 2},
        {910, 3},
        {1000, 3},
        {1001, 2},
        {1819, 3},
        {10000, 12},
        {100000, 111},
        {333333, 367},
        {333334, LOW_RATE_PAUSE_MS},
        {16777215, LOW_RATE_PAUSE_MS},
        {-1000, 2},
    };
    // The pause follows from the rate: 333333 us is just over 3 scans per second and gives 367 ms,
    // while 333334 us is just under and takes the fixed low-rate pause.
    for (const Case& c : cases)
        EXPECT_EQ(Pass_Pause_Ms(Pacing_Compute(c.interval)), c.pause_ms) << c.interval;
    EXPECT_EQ(Pacing_Compute(1000).rate_hz, 1000.0f);
    // An interval of 0 gives an infinite rate, not an error, and the table still expects a pause
    // of 2 ms for it.
    EXPECT_TRUE(std::isinf(Pacing_Compute(0).rate_hz));
}

}  // namespace
}  // namespace korvex
