// SPDX-License-Identifier: MIT
#include "recording_metadata.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace korvex::recording {
namespace {

// Turns a recording's description into an ordered list of keys and values, and renders that list
// as JSON. A constexpr table pairs each key name with a function that reads its value from
// RecordingMetadata, and a compile-time check holds the table to the order of METADATA_KEYS.
// Metadata_Fields runs the table and appends the extra keys; Metadata_Json then passes each value
// through Json_Text. Absent optionals and some empty lists become null, so that a key stays
// present even when its value is unknown.
template <typename T, typename Get>
MetadataValue List_Or_Null(const std::vector<PositionMetadata>& positions, Get get) {
    std::vector<T> list;
    for (const PositionMetadata& p : positions) {
        const auto value = get(p);
        if (!value) return std::monostate{};
        list.push_back(*value);
    }
    return list;
}

// The dereferenced value must be of a type MetadataValue can hold, since the return converts it to
// the matching alternative.
template <typename T>
MetadataValue Or_Null(const std::optional<T>& value) {
    if (!value) return std::monostate{};
    return *value;
}

// For lists where empty means unknown, as with the calibration: the reader sees null rather than
// "[]".
template <typename T>
MetadataValue Empty_Or_Null(const std::vector<T>& list) {
    if (list.empty()) return std::monostate{};
    return list;
}

// Appends the text in quotes, escaping what JSON does not allow raw inside a string: the quote,
// the backslash and the control characters below 0x20.
void Json_String_Append(std::string* out, std::string_view text) {
    *out += '"';
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters; as an unsigned value it is 195 and is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': *out += "\\\""; break;
            case '\\': *out += "\\\\"; break;
            case '\n': *out += "\\n"; break;
            case '\r': *out += "\\r"; break;
            case '\t': *out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    *out += escaped;
                } else {
                    *out += c;  // UTF-8 passes as it is
                }
        }
    }
    *out += '"';
}

// Each element is converted to a MetadataValue and goes through Json_Text, so strings in a list
// are escaped and doubles are formatted just as single values are. An empty list gives "[]".
template <typename T>
void Json_List_Append(std::string* out, const std::vector<T>& list) {
    *out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) *out += ", ";
        *out += Json_Text(list[i]);
    }
    *out += ']';
}

bool Internal_Clock(const RecordingMetadata& m) { return !m.external_clock; }

// Each key's value, by name, in the order of METADATA_KEYS (the stream_only
// keys come from RecordingMetadata::extra). A key added to or moved in
// recording_keys.json without its line here fails the static_assert below.
struct KeyValue {
    std::string_view name;
    // A plain function pointer, so the lambdas in the table must capture nothing and must all
    // return exactly MetadataValue; that is why some spell out the return type.
    MetadataValue (*value)(const RecordingMetadata&);
};

using M = const RecordingMetadata&;  // short, for the table

// The order here is the order of the keys in the output. To add a key, put its line at the same
// place as in METADATA_KEYS, or the build stops at the static_assert.
constexpr std::array KEY_VALUES{
    KeyValue{"format_version", [](M) -> MetadataValue { return int64_t{METADATA_FORMAT_VERSION}; }},
    KeyValue{"library_version", [](M m) { return Or_Null(m.library_version); }},
    KeyValue{"writer", [](M m) -> MetadataValue { return m.writer; }},
    KeyValue{"start_time_utc", [](M m) -> MetadataValue { return m.start_time_utc; }},
    KeyValue{"unit_id", [](M m) -> MetadataValue { return m.unit_id; }},
    KeyValue{"interface_name", [](M m) { return Or_Null(m.interface_name); }},
    KeyValue{"calibration_source", [](M m) { return Or_Null(m.calibration_source); }},
    KeyValue{"calibration_offsets", [](M m) { return Empty_Or_Null(m.calibration_offsets); }},
    KeyValue{"calibration_gains", [](M m) { return Empty_Or_Null(m.calibration_gains); }},
    KeyValue{"channels",
             [](M m) {
                 std::vector<int64_t> channels;
                 for (const PositionMetadata& p : m.positions) channels.push_back(p.channel);
                 return MetadataValue{channels};
             }},
    KeyValue{"ranges",
             [](M m) {
                 std::vector<int64_t> ranges;
                 for (const PositionMetadata& p : m.positions) ranges.push_back(p.range);
                 return MetadataValue{ranges};
             }},
    KeyValue{"range_names",
             [](M m) {
                 // If one position lacks its name the whole list becomes null, rather than a
                 // shorter list whose entries would no longer line up with the channels. The two
                 // volts lists follow the same rule.
                 return List_Or_Null<std::string>(m.positions,
                                                  [](const auto& p) { return p.range_name; });
             }},
    KeyValue{"volts_at_code_0",
             [](M m) {
                 return List_Or_Null<double>(m.positions,
                                             [](const auto& p) { return p.volts_at_code_0; });
             }},
    KeyValue{"volts_at_code_4095",
             [](M m) {
                 return List_Or_Null<double>(m.positions,
                                             [](const auto& p) { return p.volts_at_code_4095; });
             }},
    KeyValue{"range_table", [](M m) { return Or_Null(m.range_table); }},
    KeyValue{"values", [](M m) -> MetadataValue { return m.values; }},
    KeyValue{"clock",
             [](M m) -> MetadataValue {
                 // Wrapped in std::string because a bare character pointer can convert to bool,
                 // which is also an alternative of the variant.
                 return std::string(Internal_Clock(m) ? "internal" : "external");
             }},
    KeyValue{
        "interval_us",
        [](M m) { return Internal_Clock(m) ? MetadataValue{m.interval_us} : MetadataValue{}; }},
    KeyValue{"rate_hz",
             [](M m) {
                 // The test for a positive interval keeps a zero from being divided by. An
                 // interval of 500 us gives 1e6 / 500 = 2000 Hz, and an external clock gives null.
                 return Internal_Clock(m) && m.interval_us > 0
                            ? MetadataValue{1e6 / static_cast<double>(m.interval_us)}
                            : MetadataValue{};
             }},
    KeyValue{"time_reference",
             [](M m) -> MetadataValue {
                 return std::string(Internal_Clock(m) ? "seconds from the triggering scan"
                                                      : "external clock: no time, scan index only");
             }},
    KeyValue{"trigger_mode", [](M m) -> MetadataValue { return m.trigger_mode; }},
    KeyValue{"trigger_level_code", [](M m) { return Or_Null(m.trigger_level_code); }},
    KeyValue{"trigger_level_volts", [](M m) { return Or_Null(m.trigger_level_volts); }},
    KeyValue{"trigger_position", [](M m) { return Or_Null(m.trigger_position); }},
    KeyValue{"pretrigger_count", [](M m) -> MetadataValue { return m.pretrigger_count; }},
    KeyValue{"units", [](M m) { return m.units ? MetadataValue{*m.units} : MetadataValue{}; }},
    KeyValue{"trigger_index", [](M m) { return Or_Null(m.trigger_index); }},
    KeyValue{"overflow", [](M m) -> MetadataValue { return m.overflow; }},
    KeyValue{"scans", [](M m) -> MetadataValue { return m.scans; }},
    KeyValue{"interrupted", [](M m) -> MetadataValue { return m.interrupted; }},
    KeyValue{"interrupted_by", [](M m) { return Or_Null(m.interrupted_by); }},
};

// Walks both tables in step, skipping the stream_only keys, and compares names. It runs at compile
// time, so a mismatch costs nothing when the program runs.
constexpr bool Key_Values_Follow_The_Table() {
    std::size_t i = 0;
    for (const MetadataKey& key : METADATA_KEYS) {
        if (key.stream_only) continue;
        // The size test comes first so that a table that is too short is reported as a mismatch
        // and not read past its end.
        if (i == KEY_VALUES.size() || KEY_VALUES[i].name != key.name) return false;
        ++i;
    }
    // Catches the opposite case, entries left in KEY_VALUES after the last key was matched.
    return i == KEY_VALUES.size();
}
static_assert(
    Key_Values_Follow_The_Table(),
    "KEY_VALUES must give the keys of recording_keys.json that are not stream_only, in its order");

}  // namespace

std::vector<MetadataField> Metadata_Fields(const RecordingMetadata& m) {
    std::vector<MetadataField> fields;
    fields.reserve(KEY_VALUES.size() + m.extra.size());
    for (const KeyValue& key : KEY_VALUES) fields.push_back({std::string(key.name), key.value(m)});
    // The extra fields are appended as given: neither their names nor their order is checked
    // against METADATA_KEYS here.
    fields.insert(fields.end(), m.extra.begin(), m.extra.end());
    return fields;
}

bool Metadata_Key_Is_Final(std::string_view key) {
    for (const MetadataKey& entry : METADATA_KEYS) {
        if (entry.name == key) return entry.final;
    }
    return false;
}

std::string Double_Text(double value) {
    char text[DOUBLE_TEXT_MOST];
    // Double_Text_Put adds no terminating zero, so the string is built from the start and end
    // pointers.
    return std::string(text, Double_Text_Put(text, value));
}

char* Double_Text_Put(char* at, double value) {
    if (!std::isfinite(value)) {  // JSON has no NaN or infinity
        constexpr std::string_view NULL_TEXT = "null";
        return std::copy(NULL_TEXT.begin(), NULL_TEXT.end(), at);
    }
    // Plain decimals where they stay short (times, volts, rates), so that a
    // person reads 0.0005 rather than 5e-04; the shortest form elsewhere.
    // Either takes at most 25 characters (a sign, 17 digits, "0.00000" or
    // an exponent), which leaves room for ".0".
    const double magnitude = std::fabs(value);
    // Zero needs its own test because it lies below 1e-6 and would otherwise take the other
    // branch. 0.0005 is written as a plain decimal, while 1e15 falls outside the range and becomes
    // "1e+15".
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e15);
    // Two characters of the buffer are held back for the ".0" that may follow.
    char* const last = at + DOUBLE_TEXT_MOST - 2;
    const auto result = plain ? std::to_chars(at, last, value, std::chars_format::fixed)
                              : std::to_chars(at, last, value);
    char* end = result.ptr;
    // Shortest formatting drops the fraction of a whole number: 12.0 comes out as "12" and is
    // completed to "12.0", while "1e+15" already has its exponent and stays as it is.
    if (std::find_if(at, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
        *end++ = '.';
        *end++ = '0';
    }
    return end;
}

// Picks the rendering at compile time for each alternative. The last branch takes whatever is not
// named before it, which is the three vector types, so a new alternative that is not a list needs
// its own branch above it.
std::string Json_Text(const MetadataValue& value) {
    std::string out;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) out = "null";
            else if constexpr (std::is_same_v<T, bool>) out = v ? "true" : "false";
            else if constexpr (std::is_same_v<T, int64_t>) out = std::to_string(v);
            else if constexpr (std::is_same_v<T, double>) out = Double_Text(v);
            else if constexpr (std::is_same_v<T, std::string>) Json_String_Append(&out, v);
            else if constexpr (std::is_same_v<T, JsonText>) out = v.text;
            else Json_List_Append(&out, v);
        },
        value);
    return out;
}

std::string Metadata_Json(const RecordingMetadata& metadata) {
    return Metadata_Json(Metadata_Fields(metadata));
}

std::string Metadata_Json(const std::vector<MetadataField>& fields) {
    std::string out = "{\n";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out += "  ";
        Json_String_Append(&out, fields[i].key);
        out += ": " + Json_Text(fields[i].value);
        // JSON allows no comma after the last member, so the last field gets only the newline.
        out += i + 1 < fields.size() ? ",\n" : "\n";
    }
    out += "}\n";
    return out;
}

std::string Utc_Time_Text(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds toward the past, where a cast would round toward zero. One microsecond before
    // 1970 thus falls on the day before, with a remainder of 23:59:59.999999, and the time of day
    // is never negative.
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};
    // The text takes 27 characters for a four-digit year, so there is room to spare.
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  static_cast<long long>(clock.subseconds().count()));
    return text;
}

}  // namespace korvex::recording
