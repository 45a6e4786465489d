// SPDX-License-Identifier: MIT
#include "stream_metadata.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

namespace korvex::tool {
namespace {

// Builds the JSON metadata object for one unit's stream from the request, the sampling settings
// and what the library reports about the unit. Stream_Metadata_Make first gathers the values that
// may be missing, each starting as JSON null, then lays out all keys in one list, calling
// Trigger_Name and Utc_Now_Text on the way. A missing export or a failed query therefore leaves a
// null under its key and never removes the key. A trigger mode without a case here is reported as
// "unknown".
const char* Trigger_Name(int mode) {
    switch (mode) {
        case TRIGGER_SOFTWARE: return "software";
        case TRIGGER_EXTERNAL: return "external";
        case TRIGGER_EXTERNAL_ALT: return "external-alt";
        case TRIGGER_RISING: return "rising";
        case TRIGGER_FALLING: return "falling";
        case TRIGGER_ABOVE: return "above";
        case TRIGGER_BELOW: return "below";
        default: return "unknown";
    }
}

}  // namespace

std::string Utc_Now_Text() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps only the part below one second: 1700000000123456 us gives 123456.
    // Seconds and microseconds come from the same reading of the clock, so they belong to one
    // instant.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            now.time_since_epoch()).count() % 1000000;
    std::tm utc{};
#if defined(_WIN32)
    // The Windows function takes the result first and the time second, the reverse of gmtime_r.
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long long>(micros));
    return text;
}

nlohmann::ordered_json Stream_Metadata_Make(const KorvexApi& api, int16_t unit,
                                    const AcquisitionRequest& request,
                                    const SamplingSettings& settings) {
    using json = nlohmann::ordered_json;
    const bool external = settings.clock_source == CLOCK_EXTERNAL;
    // Relies on the order of the trigger constants: TRIGGER_RISING and whatever lies above it
    // count as level triggers, and only these get a trigger level and position below. A new mode
    // must be numbered to suit.
    const bool level = settings.trigger_mode >= TRIGGER_RISING;
    // Starting from array() makes an empty request give [] and not null. Entry i of both arrays
    // describes position i.
    json channels = json::array(), ranges = json::array();
    for (const auto& position : request.positions) {
        channels.push_back(position.channel);
        ranges.push_back(position.range);
    }
    // The unit's identity, from a library that has the functions.
    json version = nullptr, interface_name = nullptr, source = nullptr, offsets = nullptr,
         gains = nullptr;
    if (api.Version != nullptr && api.Version() != nullptr) version = api.Version();
    std::vector<char> name(KORVEX_INTERFACE_NAME_MAX, '\0');
    if (api.Interface_Name_Get != nullptr &&
        api.Interface_Name_Get(unit, name.data(), static_cast<int32_t>(name.size())) ==
            KORVEX_STATUS_OK) {
        interface_name = std::string(name.data());
    }
    KorvexCalibration calibration{};
    if (api.Calibration_Get != nullptr &&
        api.Calibration_Get(unit, &calibration) == KORVEX_STATUS_OK) {
        source = calibration.from_block != 0 ? "block" : "defaults";
        offsets = std::vector<int32_t>(std::begin(calibration.range_offset),
                                       std::end(calibration.range_offset));
        gains = std::vector<double>(std::begin(calibration.range_gain),
                                    std::end(calibration.range_gain));
    }
    // nlohmann-json makes an object of this list only because every row is a pair that starts with
    // a string; one row of another length would turn the whole into an array. ordered_json keeps
    // the keys in the order written. With the internal clock, an interval of 200 us gives a
    // rate_hz of 5000; with an external one both are null.
    return {
        {"format_version", 1},
        {"library_version", version},
        {"writer", "korvex 0.1.0"},
        {"start_time_utc", Utc_Now_Text()},
        {"unit_id", unit},
        {"interface_name", interface_name},
        {"calibration_source", source},
        {"calibration_offsets", offsets},
        {"calibration_gains", gains},
        {"channels", channels},
        {"ranges", ranges},
        {"range_names", nullptr},
        {"volts_at_code_0", nullptr},
        {"volts_at_code_4095", nullptr},
        {"range_table", nullptr},
        {"values", "codes"},
        {"clock", external ? "external" : "internal"},
        {"interval_us", external ? json(nullptr) : json(settings.interval_us)},
        {"rate_hz", external ? json(nullptr) : json(1e6 / settings.interval_us)},
        {"time_reference", external ? "external clock: no time, scan index only"
                                    : "seconds from the triggering scan"},
        {"trigger_mode", Trigger_Name(settings.trigger_mode)},
        {"trigger_level_code", level ? json(settings.trigger_level) : json(nullptr)},
        {"trigger_level_volts", nullptr},
        {"trigger_position", level ? json(settings.trigger_channel) : json(nullptr)},
        {"pretrigger_count", settings.pretrigger_count},
        {"trigger_index", nullptr},
        {"overflow", false},
        {"scans", 0},
        {"interrupted", false},
    };
}

}  // namespace korvex::tool
