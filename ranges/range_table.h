/* SPDX-License-Identifier: MIT */
// Range tables: for each input range 0 to 13 its name and the volts that
// codes 0 and 4095 stand for, linear in between. The library knows ranges by
// number only; what a range spans is a property of the unit, so a table is
// kept per unit in a small TOML file:
//
//   format = 1
//   unit = "lab unit 0"          # optional
//   [[ranges]]                   # exactly one entry for each range 0 to 13
//   range = 0
//   name = "±10 V"
//   volts_at_code_0 = -10.0
//   volts_at_code_4095 = 9.9951171875
//
// A table that breaks these rules is refused with the line at fault.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::ranges {

constexpr int RANGE_COUNT = 14;
constexpr int CODE_MAX = 4095;

struct RangeSpan {
    int range = 0;
    std::string name;
    double volts_at_code_0 = 0.0;
    double volts_at_code_4095 = 0.0;
};

struct RangeTable {
    std::optional<std::string> unit;            // what the table describes, as the file names it
    std::array<RangeSpan, RANGE_COUNT> ranges;  // entry r is range r
};

struct RangeTableError {
    // The line at fault: the parser's line for a syntax error, the line of
    // an entry's [[ranges]] header for a faulty entry, 0 for a fault of the
    // table as a whole.
    int line = 0;
    std::string
        text;  // "line 7: range 0 has a second entry ...", naming the line when there is one
};

// Reads a table from its text. On failure returns false with `error` filled and `table` untouched.
bool Range_Table_Parse(std::string_view text, RangeTable* table, RangeTableError* error);

// Reads the table file at `path`; an error's text begins with the path.
bool Range_Table_Load(const std::filesystem::path& path, RangeTable* table, RangeTableError* error);

// The simulated unit's table, built in (the text of ranges/simulated.toml).
std::string_view Range_Table_Simulated_Text();
const RangeTable& Range_Table_Simulated();

// Volts of code `code`: v0 + code * (v4095 - v0) / 4095. Inline: the
// writers convert every value of a recording with it.
inline double Code_Volts(const RangeSpan& span, int code) {
    return span.volts_at_code_0 +
           code * (span.volts_at_code_4095 - span.volts_at_code_0) / CODE_MAX;
}

// The nearest code to `volts`, halves rounded away from zero; nothing when
// that code is outside 0 to 4095.
std::optional<int> Volts_Code(const RangeSpan& span, double volts);

// The lower and the upper end of a range in volts (a range may fall).
double Span_Low(const RangeSpan& span);
double Span_High(const RangeSpan& span);

}  // namespace korvex::ranges
