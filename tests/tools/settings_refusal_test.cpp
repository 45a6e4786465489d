// SPDX-License-Identifier: MIT
// A refused record said in the user's words: each field the library's check
// can name, as the check itself names it (libkorvex_sim's
// Korvex_Settings_Check), translated with a table of names that is not the
// command line's, as the scope's page gives its controls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "acquisition_settings.h"
#include "korvex.h"
#include "range_table.h"
#include "settings_refusal.h"

namespace korvex::tool {
namespace {

// Each case spoils one valid request in one respect, has Korvex_Settings_Check refuse it, and
// compares the translated refusal with the full sentence a user should read. The refusal text
// comes from the library itself, so a change to its wording or limits shows here as well as a
// change to the translation. The translation gets the same request that was refused, since it
// needs facts the record does not hold, such as a level given in volts. A last test passes in
// texts that must come back untouched.
const FieldNames PAGE{"Channels", "Trigger", "Level",      "Position", "Clock",
                      "Interval", "Rate",    "Pretrigger", "Samples"};

// A request the check accepts, so that a refusal can come only from the case's own change. List
// position 1 holds channel 5 at range 3, which the position case relies on.
AcquisitionRequest Two_Positions() {
    AcquisitionRequest request;
    request.positions = {{0, 0}, {5, 3}};
    request.trigger_mode = TRIGGER_RISING;
    request.interval_us = 100;
    return request;
}

// The library's text for the record `request` makes.
std::string Library_Text(const AcquisitionRequest& request) {
    const SamplingSettings settings = Settings_Record(request);
    uint16_t verdict = KORVEX_STATUS_OK;
    char text[KORVEX_SETTINGS_TEXT_MAX] = {};
    // The call itself returns OK for a bad record: the refusal is in verdict and its wording in
    // text.
    EXPECT_EQ(Korvex_Settings_Check(&settings, &verdict, text, sizeof text), KORVEX_STATUS_OK);
    EXPECT_EQ(verdict, KORVEX_STATUS_BAD_PARAMETER);
    return text;
}

// One refusal: the edit that causes it, and the sentence expected. The field is the library's own
// name, with its index for a list entry, and the test appends it to the sentence.
struct Case {
    const char* name;
    std::function<void(AcquisitionRequest*)> change;
    std::string said;  // the translation, less the library's field at the end
    const char* field;
};

TEST(SettingsRefusal, EveryFieldIsSaidWithTheGivenNamesAndUnits) {
    // The span of range 0, the range of list position 0, which is the trigger position in the
    // volts case.
    const ranges::RangeSpan ten = ranges::Range_Table_Simulated().ranges[0];
    const std::vector<Case> cases = {
        {"positions",
         [](auto* r) {
             // One more than the 16 positions a record can hold.
             r->positions.assign(17, {0, 0});
         },
         "the number of list positions in Channels is 17; accepted: 1 to 16", "channel_count"},
        {"channel", [](auto* r) { r->positions[1].channel = 260; },
         "the channel of list position 1 in Channels is 260; accepted: 0 to 15", "channel[1]"},
        {"range", [](auto* r) { r->positions[1].range = 14; },
         "the range of list position 1 in Channels is 14; accepted: 0 to 13", "range[1]"},
        {"mode", [](auto* r) { r->trigger_mode = 9; },
         "Trigger is 9; accepted: software, external, external-alt, rising, falling, above or "
         "below",
         "trigger_mode"},
        {"level", [](auto* r) { r->trigger_level = 0; },
         "Level is 0; accepted: 1 to 4094 with Trigger rising, falling, above or below",
         "trigger_level"},
        {"level in volts",
         [&](auto* r) {
             // The record carries the code and the request the volts, and the refusal must speak
             // in volts. The limits are the codes 1 and 4094 on a 20 V span of 4096 steps: (1 -
             // 2048) * 20 / 4096 = -9.9951171875 and (4094 - 2048) * 20 / 4096 = 9.990234375.
             r->trigger_level = 4096;
             r->level_volts = 12.0;
             r->level_span = ten;
         },
         "Level is 12.0 V; accepted: -9.9951171875 V to 9.990234375 V in range 0 (\u00b110 V) of "
         "list position 0 with Trigger rising, falling, above or below",
         "trigger_level"},
        {"position", [](auto* r) { r->trigger_channel = 5; },
         "Position is 5; accepted: 0 or 1 (a list position of Channels, counted from 0) with "
         "Trigger rising, falling, above or below; channel 5 is list position 1",
         "trigger_channel"},
        {"clock", [](auto* r) { r->clock_source = 2; }, "Clock is 2; accepted: 0 or 1",
         "clock_source"},
        {"interval", [](auto* r) { r->interval_us = 19; },
         "Interval is 19 \u00b5s; accepted: 20 \u00b5s to 16777215 \u00b5s with the internal "
         "clock and 2 list positions (10 \u00b5s per position)",
         "interval_us"},
        {"rate",
         [](auto* r) {
             // 200000 Hz is an interval of 5 µs, and the flag has the refusal said as a rate. The
             // interval limits swap ends: 1000000 / 20 gives the highest rate, 50000 Hz, and
             // 1000000 / 16777215 the lowest, 0.0596046 Hz.
             r->interval_us = 5;
             r->interval_from_rate = true;
             r->rate_hz = 200000.0;
         },
         "Rate is 200000 Hz; accepted: 0.0596046 Hz to 50000 Hz with the internal clock and 2 "
         "list positions",
         "interval_us"},
        {"pretrigger",
         [](auto* r) {
             // A pretrigger count equal to the sample count is already too large: with 10 samples
             // the most is 9.
             r->sample_count = 10;
             r->pretrigger_count = 10;
         },
         "Pretrigger is 10; accepted: 0 to 9, less than Samples (10)", "pretrigger_count"},
        {"samples", [](auto* r) { r->sample_count = 0; }, "Samples is 0; accepted: 1 to 10000000",
         "sample_count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AcquisitionRequest request = Two_Positions();
        c.change(&request);
        EXPECT_EQ(Settings_Refusal_Translate(Library_Text(request), PAGE, request),
                  c.said + " (the library's " + c.field + ")");
    }
}

// The last text has the form of a refusal but names gain, a field the translation does not know,
// so form alone must not be enough to rewrite it.
TEST(SettingsRefusal, ATextNotOfTheCheckStaysAsItIs) {
    const AcquisitionRequest request = Two_Positions();
    for (const std::string text : {"", "something else", "gain[2] is 3; accepted: 0 to 1"}) {
        EXPECT_EQ(Settings_Refusal_Translate(text, PAGE, request), text);
    }
}

}  // namespace
}  // namespace korvex::tool
