/* SPDX-License-Identifier: MIT */
// From the acquire command's options to the library's SamplingSettings (a
// refused record is explained by settings_refusal.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "field_names.h"
#include "korvex.h"
#include "range_table.h"

namespace korvex::tool {

struct ListPosition {
    long long channel = 0;
    long long range = 0;
    bool range_given = true;  // false for a bare "C", which takes range 0
};

// The settings as the command line gave them, wider than the record's fields
// so that a value too large for its field is still reported as given.
struct AcquisitionRequest {
    std::vector<ListPosition> positions;
    long long trigger_mode = TRIGGER_SOFTWARE;
    long long trigger_level = 2048;
    long long trigger_channel = 0;
    long long clock_source = CLOCK_INTERNAL;
    long long interval_us = 1000;
    long long pretrigger_count = 0;
    long long sample_count = 1000;
    bool interval_from_rate = false;  // --rate gave the interval
    double rate_hz = 0.0;             // that rate, as given
    // A level given in volts, and the range of the watched position it was
    // turned into a code in.
    std::optional<double> level_volts;
    std::optional<ranges::RangeSpan> level_span;
    FieldNames names;  // what the user calls each setting, for a refusal
};

// Parses "C:R,C:R,..." (channel:range per list position; a bare "C" means
// range 0, and is marked as such). Returns false with a description in `error` when the text is not
// such a list; the values themselves are left for the library to judge.
bool Channel_List_Parse(const std::string& text, std::vector<ListPosition>* positions,
                        std::string* error);

// The record for Korvex_Sample_Start. A value outside its field's type is
// saturated to the type's limit, which the library refuses like the value
// itself wherever it checks the field.
SamplingSettings Settings_Record(const AcquisitionRequest& request);

// The scan interval the unit keeps for a rate: whole microseconds, the
// nearest to 1e6 / rate_hz.
long long Interval_From_Rate(double rate_hz);

// --level as given: a code ("2048") or volts ("2.5V", "-0.3 V").
struct LevelText {
    bool in_volts = false;
    long long code = 0;
    double volts = 0.0;
};
// False with the reason in `error` when the text is neither.
bool Level_Parse(const std::string& text, LevelText* level, std::string* error);

}  // namespace korvex::tool
