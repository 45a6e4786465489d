// SPDX-License-Identifier: MIT
#include "recording_metadata.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace korvex::recording {
namespace {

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

template <typename T>
MetadataValue Or_Null(const std::optional<T>& value) {
    if (!value) return std::monostate{};
    return *value;
}

void Json_String_Append(std::string* out, std::string_view text) {
    *out += '"';
    for (const char c : text) {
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

template <typename T>
void Json_List_Append(std::string* out, const std::vector<T>& list) {
    *out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) *out += ", ";
        *out += Json_Text(list[i]);
    }
    *out += ']';
}

}  // namespace

std::vector<MetadataField> Metadata_Fields(const RecordingMetadata& m) {
    std::vector<int64_t> channels, ranges;
    for (const PositionMetadata& p : m.positions) {
        channels.push_back(p.channel);
        ranges.push_back(p.range);
    }
    const bool internal = !m.external_clock;
    std::vector<MetadataField> fields;
    fields.push_back({"format_version", int64_t{METADATA_FORMAT_VERSION}});
    fields.push_back({"library_version", Or_Null(m.library_version)});
    fields.push_back({"writer", m.writer});
    fields.push_back({"start_time_utc", m.start_time_utc});
    fields.push_back({"unit_id", m.unit_id});
    fields.push_back({"interface_name", Or_Null(m.interface_name)});
    fields.push_back({"calibration_source", Or_Null(m.calibration_source)});
    fields.push_back({"calibration_offsets", m.calibration_offsets.empty()
                                                 ? MetadataValue{}
                                                 : MetadataValue{m.calibration_offsets}});
    fields.push_back({"calibration_gains", m.calibration_gains.empty()
                                               ? MetadataValue{}
                                               : MetadataValue{m.calibration_gains}});
    fields.push_back({"channels", channels});
    fields.push_back({"ranges", ranges});
    fields.push_back({"range_names", List_Or_Null<std::string>(
                                         m.positions, [](const auto& p) { return p.range_name; })});
    fields.push_back({"volts_at_code_0", List_Or_Null<double>(
                                             m.positions, [](const auto& p) { return p.volts_at_code_0; })});
    fields.push_back({"volts_at_code_4095",
                      List_Or_Null<double>(m.positions, [](const auto& p) { return p.volts_at_code_4095; })});
    fields.push_back({"range_table", Or_Null(m.range_table)});
    fields.push_back({"values", m.values});
    fields.push_back({"clock", std::string(internal ? "internal" : "external")});
    fields.push_back({"interval_us", internal ? MetadataValue{m.interval_us} : MetadataValue{}});
    fields.push_back({"rate_hz", internal && m.interval_us > 0
                                     ? MetadataValue{1e6 / static_cast<double>(m.interval_us)}
                                     : MetadataValue{}});
    fields.push_back({"time_reference",
                      std::string(internal ? "seconds from the triggering scan"
                                           : "external clock: no time, scan index only")});
    fields.push_back({"trigger_mode", m.trigger_mode});
    fields.push_back({"trigger_level_code", Or_Null(m.trigger_level_code)});
    fields.push_back({"trigger_level_volts", Or_Null(m.trigger_level_volts)});
    fields.push_back({"trigger_position", Or_Null(m.trigger_position)});
    fields.push_back({"pretrigger_count", m.pretrigger_count});
    fields.push_back({"trigger_index", Or_Null(m.trigger_index)});
    fields.push_back({"overflow", m.overflow});
    fields.push_back({"scans", m.scans});
    fields.push_back({"interrupted", m.interrupted});
    fields.push_back({"interrupted_by", Or_Null(m.interrupted_by)});
    fields.insert(fields.end(), m.extra.begin(), m.extra.end());
    return fields;
}

bool Metadata_Key_Is_Final(std::string_view key) {
    return key == "trigger_index" || key == "overflow" || key == "scans" || key == "interrupted" ||
           key == "interrupted_by" || key == "gaps" || key == "scans_lost" || key == "stream_first_scan";
}

std::string Double_Text(double value) {
    if (!std::isfinite(value)) return "null";  // JSON has no NaN or infinity
    // Plain decimals where they stay short (times, volts, rates), so that a
    // person reads 0.0005 rather than 5e-04; the shortest form elsewhere.
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e15);
    char text[400];
    const auto result = plain ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
                              : std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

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
        out += i + 1 < fields.size() ? ",\n" : "\n";
    }
    out += "}\n";
    return out;
}

std::string Utc_Time_Text(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};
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
