// SPDX-License-Identifier: MIT
#include "acquisition_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace korvex::tool {
namespace {

template <typename Field>
Field Saturate(long long value) {
    return static_cast<Field>(std::clamp<long long>(value, std::numeric_limits<Field>::min(),
                                                    std::numeric_limits<Field>::max()));
}

bool Integer_Parse(const std::string& text, long long* value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, *value);
    return ec == std::errc() && ptr == end && begin != end;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool Channel_List_Parse(const std::string& text, std::vector<ListPosition>* positions,
                        std::string* error) {
    positions->clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string item = Trim(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        ListPosition position;
        const std::size_t colon = item.find(':');
        const bool ok = colon == std::string::npos
                            ? Integer_Parse(item, &position.channel)
                            : Integer_Parse(Trim(item.substr(0, colon)), &position.channel) &&
                                  Integer_Parse(Trim(item.substr(colon + 1)), &position.range);
        if (!ok) {
            *error = "list position " + std::to_string(positions->size()) + " is \"" + item +
                     "\"; expected CHANNEL:RANGE, for example 3:7";
            return false;
        }
        positions->push_back(position);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

SamplingSettings Settings_Record(const AcquisitionRequest& request) {
    SamplingSettings settings{};
    settings.channel_count = Saturate<int8_t>(static_cast<long long>(request.positions.size()));
    const std::size_t stored = std::min<std::size_t>(request.positions.size(), 16);
    for (std::size_t k = 0; k < stored; ++k) {
        settings.channel[k] = Saturate<int8_t>(request.positions[k].channel);
        settings.range[k] = Saturate<int8_t>(request.positions[k].range);
    }
    settings.trigger_mode = Saturate<int8_t>(request.trigger_mode);
    settings.trigger_level = Saturate<int16_t>(request.trigger_level);
    settings.trigger_channel = Saturate<int8_t>(request.trigger_channel);
    settings.clock_source = Saturate<int8_t>(request.clock_source);
    settings.interval_us = Saturate<int32_t>(request.interval_us);
    settings.pretrigger_count = Saturate<int32_t>(request.pretrigger_count);
    settings.sample_count = Saturate<int32_t>(request.sample_count);
    return settings;
}

namespace {

// The option that set a field of the record ("range[2]": "--channels, list
// position 2"), and the value as the command line gave it.
struct FieldOrigin {
    std::string option;
    long long given = 0;
    long long stored = 0;
    int bits = 0;  // the field's width, for a value it could not hold
};

std::optional<FieldOrigin> Field_Origin(const std::string& field, const AcquisitionRequest& request,
                                        const SamplingSettings& settings) {
    const std::size_t bracket = field.find('[');
    const std::string base = field.substr(0, bracket);
    if (bracket != std::string::npos) {
        long long k = -1;
        if (!Integer_Parse(field.substr(bracket + 1, field.size() - bracket - 2), &k) || k < 0 ||
            k >= static_cast<long long>(request.positions.size()) || k >= 16)
            return std::nullopt;
        const ListPosition& position = request.positions[static_cast<std::size_t>(k)];
        const std::string option = "--channels, list position " + std::to_string(k);
        if (base == "channel") return FieldOrigin{option, position.channel, settings.channel[k], 8};
        if (base == "range") return FieldOrigin{option, position.range, settings.range[k], 8};
        return std::nullopt;
    }
    if (base == "channel_count")
        return FieldOrigin{"--channels", static_cast<long long>(request.positions.size()),
                           settings.channel_count, 8};
    if (base == "trigger_mode")
        return FieldOrigin{"--trigger", request.trigger_mode, settings.trigger_mode, 8};
    if (base == "trigger_level")
        return FieldOrigin{"--level", request.trigger_level, settings.trigger_level, 16};
    if (base == "trigger_channel")
        return FieldOrigin{"--trigger-channel", request.trigger_channel, settings.trigger_channel,
                           8};
    if (base == "clock_source")
        return FieldOrigin{"--external-clock", request.clock_source, settings.clock_source, 8};
    if (base == "interval_us")
        return FieldOrigin{request.interval_from_rate ? "--rate" : "--interval-us",
                           request.interval_us, settings.interval_us, 32};
    if (base == "pretrigger_count")
        return FieldOrigin{"--pretrigger", request.pretrigger_count, settings.pretrigger_count, 32};
    if (base == "sample_count")
        return FieldOrigin{"--samples", request.sample_count, settings.sample_count, 32};
    return std::nullopt;
}

}  // namespace

std::string Settings_Refusal_Explain(const KorvexApi& api, const AcquisitionRequest& request,
                                     const SamplingSettings& settings) {
    if (api.Settings_Check == nullptr)
        return "; this library does not name the field (it has no Korvex_Settings_Check)";
    uint16_t verdict = KORVEX_STATUS_OK;
    char text[KORVEX_SETTINGS_TEXT_MAX] = {};
    if (api.Settings_Check(&settings, &verdict, text, sizeof text) != KORVEX_STATUS_OK ||
        verdict == KORVEX_STATUS_OK)
        return "; the library's check finds no field out of range";
    // "<field> is <value>; accepted: ...".
    const std::string explained = text;
    const std::size_t space = explained.find(' ');
    const std::string field = explained.substr(0, space);
    std::string problem = space == std::string::npos ? "" : explained.substr(space + 1);
    const std::optional<FieldOrigin> origin = Field_Origin(field, request, settings);
    if (!origin) return ": " + explained;
    if (origin->given != origin->stored) {
        const std::size_t semicolon = problem.find(';');
        problem = "is " + std::to_string(origin->given) + ", which its signed " +
                  std::to_string(origin->bits) + "-bit field cannot hold" +
                  (semicolon == std::string::npos ? "" : problem.substr(semicolon));
    }
    return ": " + field + " (" + origin->option + ") " + problem;
}

long long Interval_From_Rate(double rate_hz) {
    const double interval = 1e6 / rate_hz;
    return interval < 9e18 ? std::llround(interval) : std::numeric_limits<long long>::max();
}

bool Level_Parse(const std::string& text, LevelText* level, std::string* error) {
    std::string number = Trim(text);
    const bool volts = !number.empty() && (number.back() == 'V' || number.back() == 'v');
    if (volts) number = Trim(number.substr(0, number.size() - 1));
    if (!volts) {
        if (Integer_Parse(number, &level->code)) {
            level->in_volts = false;
            return true;
        }
    } else {
        const char* begin = number.data();
        const char* end = begin + number.size();
        if (begin != end && *begin == '+') ++begin;
        double value = 0.0;
        auto [ptr, ec] = std::from_chars(begin, end, value);
        if (ec == std::errc() && ptr == end && begin != end && std::isfinite(value)) {
            level->in_volts = true;
            level->volts = value;
            return true;
        }
    }
    *error = "\"" + text + "\" is neither a code (as 2048) nor volts (as 2.5V)";
    return false;
}

}  // namespace korvex::tool
