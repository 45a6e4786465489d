/* SPDX-License-Identifier: MIT */
// What every recording says about how it was taken: the same keys, in the
// same order, in a CSV comment header, an NPY/BIN file's JSON sidecar, HDF5
// root attributes and a stream's metadata messages. recording_keys.json
// lists them (recording_keys.h is generated from it); docs/file-formats.md
// describes them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recording_keys.h"

namespace korvex::recording {

// What a file written as the scans come says while it is written, so that a
// recorder killed before closing it leaves a file that says so.
constexpr const char* INTERRUPTED_BY_NOT_CLOSED = "the recorder ended without closing the file";

// A value kept as JSON text (a list of objects, say): CSV and JSON write the
// text itself, HDF5 a string attribute holding it.
struct JsonText {
    std::string text;
};

// A key's value, as JSON sees it; std::monostate is null.
using MetadataValue =
    std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<int64_t>,
                 std::vector<double>, std::vector<std::string>, JsonText>;

struct MetadataField {
    std::string key;
    MetadataValue value;
};

struct PositionMetadata {
    int channel = 0;
    int range = 0;
    // From the range table; all three or none.
    std::optional<std::string> range_name;
    std::optional<double> volts_at_code_0;
    std::optional<double> volts_at_code_4095;
};

struct RecordingMetadata {
    std::optional<std::string> library_version;
    std::string writer;
    std::string start_time_utc;  // Utc_Time_Text
    int64_t unit_id = 0;
    std::optional<std::string> interface_name;
    std::optional<std::string> calibration_source;  // "block" or "defaults"
    std::vector<int64_t> calibration_offsets;       // 14 when known, else empty
    std::vector<double> calibration_gains;          // 14 when known, else empty
    std::vector<PositionMetadata> positions;
    std::optional<std::string> range_table;  // its path, or "simulated"
    std::string values = "codes";            // "codes", "volts" or "codes+volts"
    bool external_clock = false;
    int64_t interval_us = 0;  // not recorded with the external clock
    std::string trigger_mode = "software";
    std::optional<int64_t> trigger_level_code;
    std::optional<double> trigger_level_volts;
    std::optional<int64_t> trigger_position;
    int64_t pretrigger_count = 0;
    // A group's units, as the "units" key describes them; none for one unit.
    std::optional<JsonText> units;

    // Known only once the run has ended (Metadata_Key_Is_Final).
    std::optional<int64_t> trigger_index;
    bool overflow = false;
    int64_t scans = 0;
    bool interrupted = false;
    // Why the run ended short when it was not a stop signal: a write error
    // (its message), or INTERRUPTED_BY_NOT_CLOSED.
    std::optional<std::string> interrupted_by;

    // Keys beyond these, written after them: a recorded stream's gaps,
    // scans_lost and stream_first_scan (the stream_only keys, in order).
    std::vector<MetadataField> extra;
};

// Every key with its value, in the recording's order: those of
// METADATA_KEYS that are not stream_only, then `extra`.
std::vector<MetadataField> Metadata_Fields(const RecordingMetadata& metadata);

// Whether METADATA_KEYS marks the key final: its value a file written as
// the scans come can only give at its end (scans, overflow, interrupted,
// interrupted_by, trigger_index, and a recorded stream's gaps, scans_lost and
// stream_first_scan). False for a key not in the table.
bool Metadata_Key_Is_Final(std::string_view key);

// A value as JSON text, on one line.
std::string Json_Text(const MetadataValue& value);

// The whole record as a JSON object, one key per line.
std::string Metadata_Json(const RecordingMetadata& metadata);
std::string Metadata_Json(const std::vector<MetadataField>& fields);

// "2026-12-18T20:51:03.123456Z".
std::string Utc_Time_Text(std::chrono::system_clock::time_point time);

// A double in its shortest text that reads back to the same value (a plain
// decimal from 1e-6 to 1e15), with a decimal point or exponent, so that
// every reader takes it for a float; "null" for a NaN or an infinity.
std::string Double_Text(double value);

// The most characters Double_Text_Put writes.
inline constexpr std::size_t DOUBLE_TEXT_MOST = 32;

// Writes Double_Text(value) at `at`, which has room for DOUBLE_TEXT_MOST
// characters, and returns the end of what it wrote: for a writer that
// builds its rows in place.
char* Double_Text_Put(char* at, double value);

}  // namespace korvex::recording
