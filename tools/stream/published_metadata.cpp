// SPDX-License-Identifier: MIT
#include "published_metadata.h"

#include <vector>

namespace korvex::tool {
namespace {

using json = nlohmann::ordered_json;

// Callers pass object.value(key, json()), which yields null for an absent key, so a missing key
// and an explicit null both become nullopt. A value of another type throws, which
// Published_Metadata_Read turns into its error text.
template <typename T>
std::optional<T> Optional(const json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<T>();
}

}  // namespace

// Fills *m field by field as it reads, so after a false return *m may hold a mix of new and
// earlier values and should not be used. Most keys have a default; `channels` and `ranges` must be
// present.
bool Published_Metadata_Read(const nlohmann::ordered_json& object, int positions,
                             recording::RecordingMetadata* m, std::string* error) {
    try {
        m->library_version = Optional<std::string>(object.value("library_version", json()));
        // The default covers an absent key. A key that is present but null still throws here, as
        // null does not convert to a string, unlike the fields read through Optional.
        m->writer = object.value("writer", std::string("korvex"));
        m->start_time_utc = object.value("start_time_utc", std::string());
        m->unit_id = object.value("unit_id", int64_t{0});
        m->interface_name = Optional<std::string>(object.value("interface_name", json()));
        m->calibration_source = Optional<std::string>(object.value("calibration_source", json()));
        // The object is const, and indexing a const json object with a missing key is undefined,
        // so operator[] is reached once value() has shown that the key holds an array.
        m->calibration_offsets = object.value("calibration_offsets", json()).is_array()
                                     ? object["calibration_offsets"].get<std::vector<int64_t>>()
                                     : std::vector<int64_t>{};
        m->calibration_gains = object.value("calibration_gains", json()).is_array()
                                   ? object["calibration_gains"].get<std::vector<double>>()
                                   : std::vector<double>{};
        // at() throws for a missing key, which ends in the catch below.
        const json& channels = object.at("channels");
        const json& ranges = object.at("ranges");
        const json names = object.value("range_names", json());
        const json low = object.value("volts_at_code_0", json());
        const json high = object.value("volts_at_code_4095", json());
        // Both sizes are checked before the loop indexes by position: reading past the end of a
        // const json array is undefined rather than an exception.
        if (!channels.is_array() || static_cast<int>(channels.size()) != positions ||
            !ranges.is_array() || static_cast<int>(ranges.size()) != positions) {
            *error = "metadata whose channels and ranges do not match the stream's " +
                     std::to_string(positions) + " positions";
            return false;
        }
        m->positions.clear();
        for (int k = 0; k < positions; ++k) {
            recording::PositionMetadata p;
            p.channel = channels[k].get<int>();
            p.range = ranges[k].get<int>();
            // The name and both voltages are set together or not at all. Published_Layout_Make
            // relies on this: it tests range_name alone and then dereferences the voltages.
            if (names.is_array() && low.is_array() && high.is_array() && !names[k].is_null()) {
                p.range_name = names[k].get<std::string>();
                p.volts_at_code_0 = low[k].get<double>();
                p.volts_at_code_4095 = high[k].get<double>();
            }
            m->positions.push_back(p);
        }
        m->range_table = Optional<std::string>(object.value("range_table", json()));
        m->values = "codes";  // the stream carries codes
        m->external_clock = object.value("clock", std::string("internal")) == "external";
        // An absent or null interval is stored as 0, which Published_Layout_Make takes as having
        // no time column.
        m->interval_us = object.value("interval_us", json()).is_null()
                             ? 0
                             : object["interval_us"].get<int64_t>();
        m->trigger_mode = object.value("trigger_mode", std::string("software"));
        m->trigger_level_code = Optional<int64_t>(object.value("trigger_level_code", json()));
        m->trigger_level_volts = Optional<double>(object.value("trigger_level_volts", json()));
        m->trigger_position = Optional<int64_t>(object.value("trigger_position", json()));
        m->pretrigger_count = object.value("pretrigger_count", int64_t{0});
    } catch (const json::exception& e) {
        *error = std::string("metadata that does not read: ") + e.what();
        return false;
    }
    return true;
}

// Builds the columns in the order of m->positions, so m must have been read first. With `volts`
// one position without a range name refuses the whole layout.
std::optional<RecordingLayout> Published_Layout_Make(recording::RecordingMetadata* m, bool volts,
                                                     std::string* error) {
    RecordingLayout layout;
    for (const auto& p : m->positions) {
        if (volts && !p.range_name) {
            *error = "--volts: the stream's metadata gives no range table for channel " +
                     std::to_string(p.channel) + " (publish with --ranges, or record codes)";
            return std::nullopt;
        }
        std::optional<ranges::RangeSpan> span;
        if (p.range_name) {
            span = ranges::RangeSpan{p.range, *p.range_name, *p.volts_at_code_0,
                                     *p.volts_at_code_4095};
            // In volts the check above has already turned away positions without a range, so spans
            // ends up with one entry per position, at the same index as its column name. In codes
            // it stays empty.
            if (volts) layout.spans.push_back(*span);
        }
        layout.column_names.push_back(
            Column_Name(p.channel, p.range, span ? &*span : nullptr, volts));
    }
    layout.volts = volts;
    // Changed after the loop, so a refused layout leaves the metadata as it was.
    if (volts) m->values = "volts";
    // Row times need a known, even spacing: an internal clock at 1000 us gets the column, an
    // external clock or an interval of 0 does not.
    layout.time_column = !m->external_clock && m->interval_us > 0;
    layout.interval_us = m->interval_us;
    return layout;
}

}  // namespace korvex::tool
