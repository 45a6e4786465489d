// SPDX-License-Identifier: MIT
// The writers' metadata against the key table generated from
// recording_keys.json: every key, in its order, of its type, null only where
// the table allows.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "recording_metadata.h"

namespace korvex::recording {
namespace {

// Checks the fields Metadata_Fields makes from a RecordingMetadata against METADATA_KEYS, pairing
// them by index. Has_Type and List_Size read the variant inside a field, and Keys_Not_Stream_Only
// cuts the table down to the keys expected here, so both lists must have the same size before they
// are walked together. One test reads the table alone. One feeds Full_Metadata, where a null
// matches no type and so fails, and one leaves the optional members unset to see where null
// appears.
bool Has_Type(const MetadataValue& value, MetadataType type) {
    switch (type) {
        case MetadataType::Int: return std::holds_alternative<int64_t>(value);
        case MetadataType::Float: return std::holds_alternative<double>(value);
        case MetadataType::Bool: return std::holds_alternative<bool>(value);
        case MetadataType::Str: return std::holds_alternative<std::string>(value);
        case MetadataType::IntList: return std::holds_alternative<std::vector<int64_t>>(value);
        case MetadataType::FloatList: return std::holds_alternative<std::vector<double>>(value);
        case MetadataType::StrList: return std::holds_alternative<std::vector<std::string>>(value);
        case MetadataType::ObjectList: return std::holds_alternative<JsonText>(value);
    }
    // Reached for a type that no case matches, which then counts as a mismatch.
    return false;
}

std::size_t List_Size(const MetadataValue& value) {
    return std::visit(
        [](const auto& v) -> std::size_t {
            using T = std::decay_t<decltype(v)>;
            // A string has size() too, but its characters are not list entries, so it counts 0
            // like a number or null. The requires test is settled per alternative at compile time,
            // so v.size() is not compiled for an int64_t.
            if constexpr (requires { v.size(); } && !std::is_same_v<T, std::string>)
                return v.size();
            else return 0;
        },
        value);
}

std::vector<MetadataKey> Keys_Not_Stream_Only() {
    std::vector<MetadataKey> keys;
    for (const MetadataKey& key : METADATA_KEYS) {
        // Keeps the table's order, since the tests compare entry i with field i.
        if (!key.stream_only) keys.push_back(key);
    }
    return keys;
}

// Everything known: three positions with their table entries, the internal
// clock, a level trigger that fired.
RecordingMetadata Full_Metadata() {
    RecordingMetadata m;
    m.library_version = "0.1.0";
    m.writer = "korvex 0.1.0";
    m.start_time_utc = "2026-12-18T20:51:03.123456Z";
    m.unit_id = 3;
    m.interface_name = "sim:3";
    m.calibration_source = "block";
    m.calibration_offsets.assign(14, 140);
    m.calibration_gains.assign(14, 0.125);
    for (int k = 0; k < 3; ++k) m.positions.push_back({k, 1, "±5 V", -5.0, 4.99755859375});
    m.range_table = "simulated";
    m.values = "volts";
    m.interval_us = 100;
    m.trigger_mode = "above";
    m.trigger_level_code = 1000;
    m.trigger_level_volts = -2.5;
    m.trigger_position = 0;
    m.pretrigger_count = 10;
    // Wrapped as JsonText, the alternative Has_Type wants for ObjectList; a plain string would
    // pass as Str only.
    m.units = JsonText{R"([{"unit_id": 3, "positions": ["u3.ch0", "u3.ch1", "u3.ch2"]}])"};
    m.trigger_index = 10;
    m.scans = 300;
    m.interrupted_by = "No space left on device";
    return m;
}

TEST(RecordingKeys, TableNamesEachKeyOnceAndTheStreamsOwnLast) {
    std::set<std::string_view> names;
    bool stream_only_seen = false;
    for (const MetadataKey& key : METADATA_KEYS) {
        SCOPED_TRACE(std::string(key.name));
        EXPECT_TRUE(names.insert(key.name).second) << "named twice";
        // Metadata_Fields writes RecordingMetadata::extra after every other key.
        EXPECT_FALSE(stream_only_seen && !key.stream_only) << "after a stream_only key";
        // Updated after the check, so the first stream_only key passes. Once true it stays true:
        // false, true, false fails at the third key.
        stream_only_seen |= key.stream_only;
    }
}

TEST(RecordingKeys, KnownMetadataGivesEveryKeyInOrderOfItsTypeAndLength) {
    const RecordingMetadata metadata = Full_Metadata();
    const auto fields = Metadata_Fields(metadata);
    const auto keys = Keys_Not_Stream_Only();
    // Stops the test here on a mismatch, as the loop would otherwise index past the end of fields.
    ASSERT_EQ(fields.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(std::string(keys[i].name));
        EXPECT_EQ(fields[i].key, keys[i].name);
        EXPECT_TRUE(Has_Type(fields[i].value, keys[i].type))
            << "value " << Json_Text(fields[i].value);
        // "P" means one entry per position, 3 here. Another non-empty length is compared as
        // decimal text, so a list of 14 entries matches "14"; an empty one sets no length.
        if (keys[i].length == "P") {
            EXPECT_EQ(List_Size(fields[i].value), metadata.positions.size());
        } else if (!keys[i].length.empty()) {
            EXPECT_EQ(std::to_string(List_Size(fields[i].value)), keys[i].length);
        }
    }
}

TEST(RecordingKeys, NullExactlyWhereTheTableAllows) {
    // Nothing optional known: no library version, interface or calibration,
    // a position without a table entry, the external clock, no level, no
    // triggering scan.
    RecordingMetadata m;
    m.writer = "korvex 0.1.0";
    m.start_time_utc = "2026-12-18T20:51:03.123456Z";
    m.positions.push_back({0, 0, std::nullopt, std::nullopt, std::nullopt});
    m.external_clock = true;
    m.interval_us = 100;
    const auto fields = Metadata_Fields(m);
    const auto keys = Keys_Not_Stream_Only();
    ASSERT_EQ(fields.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(std::string(keys[i].name));
        const bool null = std::holds_alternative<std::monostate>(fields[i].value);
        // Equality fails both ways: a null under a key that is not nullable, and a value under a
        // nullable key that this metadata should leave unknown.
        EXPECT_EQ(null, keys[i].nullable) << "value " << Json_Text(fields[i].value);
        // Has_Type matches no type to a null, so a permitted null must skip it.
        if (!null) {
            EXPECT_TRUE(Has_Type(fields[i].value, keys[i].type));
        }
    }
}

}  // namespace
}  // namespace korvex::recording
