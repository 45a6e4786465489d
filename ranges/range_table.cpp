// SPDX-License-Identifier: MIT
#include "range_table.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace korvex::ranges {
namespace {

std::string At_Line(int line, const std::string& text) {
    return line > 0 ? "line " + std::to_string(line) + ": " + text : text;
}

bool Fail(RangeTableError* error, int line, const std::string& text) {
    error->line = line;
    error->text = At_Line(line, text);
    return false;
}

// A fault of one value of an entry: "range 3: volts_at_code_0 must be finite".
bool Value_Fail(RangeTableError* error, int line, const std::string& which, const char* key,
                const char* fault) {
    return Fail(error, line, which + ": " + key + " " + fault);
}

int Line_Of(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// A number of the table: TOML floats and integers alike.
std::optional<double> Number_Of(const toml::node* node) {
    if (node == nullptr) return std::nullopt;
    if (const auto* f = node->as_floating_point()) return f->get();
    if (const auto* i = node->as_integer()) return static_cast<double>(i->get());
    return std::nullopt;
}

// One [[ranges]] entry; `line` is its header's.
bool Entry_Read(const toml::table& entry, int line, RangeSpan* span, RangeTableError* error) {
    const auto* range = entry.get("range");
    if (range == nullptr) return Fail(error, line, "the entry has no range (an integer, 0 to 13)");
    const auto* number = range->as_integer();
    if (number == nullptr) return Fail(error, line, "range must be an integer, 0 to 13");
    if (number->get() < 0 || number->get() >= RANGE_COUNT) {
        return Fail(error, line,
                    "range is " + std::to_string(number->get()) + "; accepted: 0 to 13");
    }
    span->range = static_cast<int>(number->get());
    const std::string which = "range " + std::to_string(span->range);
    const auto* name = entry.get("name");
    if (name == nullptr || !name->is_string()) {
        return Fail(error, line, which + ": name must be given as a string");
    }
    span->name = name->as_string()->get();
    struct Field {
        const char* key;
        double RangeSpan::*value;
    };
    for (const Field field : {Field{"volts_at_code_0", &RangeSpan::volts_at_code_0},
                              Field{"volts_at_code_4095", &RangeSpan::volts_at_code_4095}}) {
        const auto* node = entry.get(field.key);
        const auto value = Number_Of(node);
        if (!value) {
            return Value_Fail(error, line, which, field.key,
                              node == nullptr ? "is missing" : "must be a number");
        }
        if (!std::isfinite(*value))
            return Value_Fail(error, line, which, field.key, "must be finite");
        span->*field.value = *value;
    }
    if (span->volts_at_code_0 == span->volts_at_code_4095) {
        return Fail(
            error, line,
            which + ": volts_at_code_0 and volts_at_code_4095 are equal; a range needs a span");
    }
    return true;
}

bool Table_Read(const toml::table& root, RangeTable* table, RangeTableError* error) {
    const auto* format = root.get("format");
    if (format == nullptr) return Fail(error, 0, "format is missing (format = 1)");
    if (const auto* f = format->as_integer(); f == nullptr || f->get() != 1) {
        return Fail(error, Line_Of(*format), "format must be 1; this reader knows no other");
    }
    RangeTable result;
    if (const auto* unit = root.get("unit")) {
        if (!unit->is_string()) return Fail(error, Line_Of(*unit), "unit must be a string");
        result.unit = unit->as_string()->get();
    }
    const auto* entries_node = root.get("ranges");
    const toml::array* entries = entries_node != nullptr ? entries_node->as_array() : nullptr;
    if (entries == nullptr || !entries->is_array_of_tables()) {
        return Fail(error, entries_node != nullptr ? Line_Of(*entries_node) : 0,
                    "the table needs a [[ranges]] entry for each range 0 to 13");
    }
    std::array<int, RANGE_COUNT> seen_at{};  // the line of each range's entry, 0: none yet
    for (const toml::node& node : *entries) {
        const int line = Line_Of(node);
        RangeSpan span;
        if (!Entry_Read(*node.as_table(), line, &span, error)) return false;
        int& first = seen_at[static_cast<std::size_t>(span.range)];
        if (first != 0) {
            return Fail(error, line,
                        "range " + std::to_string(span.range) +
                            " has a second entry (the first is at line " + std::to_string(first) +
                            ")");
        }
        first = line;
        result.ranges[static_cast<std::size_t>(span.range)] = std::move(span);
    }
    int missing = 0;
    int first_missing = -1;
    for (int r = 0; r < RANGE_COUNT; ++r) {
        if (seen_at[static_cast<std::size_t>(r)] != 0) continue;
        if (first_missing < 0) first_missing = r;
        ++missing;
    }
    if (missing > 0) {
        std::string text = "no [[ranges]] entry for range " + std::to_string(first_missing);
        if (missing > 1) text += " (nor for " + std::to_string(missing - 1) + " more)";
        return Fail(error, 0, text + "; every range 0 to 13 needs one");
    }
    *table = std::move(result);
    return true;
}

}  // namespace

bool Range_Table_Parse(std::string_view text, RangeTable* table, RangeTableError* error) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return Fail(error, static_cast<int>(e.source().begin.line), std::string(e.description()));
    }
    return Table_Read(root, table, error);
}

bool Range_Table_Load(const std::filesystem::path& path, RangeTable* table,
                      RangeTableError* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error->line = 0;
        error->text = path.string() + ": cannot read the range table";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!Range_Table_Parse(text.str(), table, error)) {
        error->text = path.string() + ": " + error->text;
        return false;
    }
    return true;
}

const RangeTable& Range_Table_Simulated() {
    static const RangeTable table = [] {
        RangeTable parsed;
        RangeTableError error;
        // The built-in text is the tested ranges/simulated.toml: it parses.
        Range_Table_Parse(Range_Table_Simulated_Text(), &parsed, &error);
        return parsed;
    }();
    return table;
}

std::optional<int> Volts_Code(const RangeSpan& span, double volts) {
    const double position = (volts - span.volts_at_code_0) * CODE_MAX /
                            (span.volts_at_code_4095 - span.volts_at_code_0);
    if (!std::isfinite(position)) return std::nullopt;
    const double code = std::round(position);  // halves away from zero
    if (code < 0.0 || code > CODE_MAX) return std::nullopt;
    return static_cast<int>(code);
}

double Span_Low(const RangeSpan& span) {
    return std::min(span.volts_at_code_0, span.volts_at_code_4095);
}

double Span_High(const RangeSpan& span) {
    return std::max(span.volts_at_code_0, span.volts_at_code_4095);
}

}  // namespace korvex::ranges
