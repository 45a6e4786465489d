// SPDX-License-Identifier: MIT
#include "acquisition_settings.h"

#include <algorithm>
#include <charconv>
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

SettingsFault Fault(std::string field, std::string option, long long value,
                    const std::string& accepted) {
    return {std::move(field), std::move(option),
            "is " + std::to_string(value) + "; accepted: " + accepted};
}

}  // namespace

bool Channel_List_Parse(const std::string& text, std::vector<ListPosition>* positions,
                        std::string* error) {
    positions->clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string item = Trim(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                                    : comma - start));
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

std::optional<SettingsFault> Settings_Fault_Find(const AcquisitionRequest& request) {
    const long long count = static_cast<long long>(request.positions.size());
    if (count < 1 || count > 16) {
        return SettingsFault{"channel_count", "--channels",
                             "is " + std::to_string(count) + " list positions; accepted: 1 to 16"};
    }
    for (long long k = 0; k < count; ++k) {
        const ListPosition& position = request.positions[static_cast<std::size_t>(k)];
        const std::string where = "[" + std::to_string(k) + "]";
        const std::string option = "--channels, list position " + std::to_string(k);
        if (position.channel < 0 || position.channel > 15) {
            return Fault("channel" + where, option, position.channel, "0 to 15");
        }
        if (position.range < 0 || position.range > 13) {
            return Fault("range" + where, option, position.range, "0 to 13");
        }
    }
    const long long mode = request.trigger_mode;
    if (mode <= 0 || mode > 7) return Fault("trigger_mode", "--trigger", mode, "1 to 7");
    if (mode >= TRIGGER_RISING) {
        if (request.trigger_level < 1 || request.trigger_level > 4094) {
            return Fault("trigger_level", "--level", request.trigger_level, "1 to 4094");
        }
        if (request.trigger_channel < 0 || request.trigger_channel >= count) {
            return Fault("trigger_channel", "--trigger-channel", request.trigger_channel,
                         "a list position, 0 to " + std::to_string(count - 1));
        }
    }
    if (request.clock_source == CLOCK_INTERNAL) {
        if (request.interval_us < count * 10 || request.interval_us > 16777215) {
            return Fault("interval_us", request.interval_from_rate ? "--rate" : "--interval-us",
                         request.interval_us,
                         std::to_string(count * 10) + " to 16777215 microseconds with " +
                             std::to_string(count) + " list positions (10 per position)");
        }
    } else if (request.clock_source != CLOCK_EXTERNAL) {
        return Fault("clock_source", "--external-clock", request.clock_source, "0 or 1");
    }
    if (request.pretrigger_count < 0 || request.pretrigger_count > 10000000) {
        return Fault("pretrigger_count", "--pretrigger", request.pretrigger_count, "0 to 10000000");
    }
    if (request.sample_count < 0 || request.sample_count > 10000000) {
        return Fault("sample_count", "--samples", request.sample_count, "1 to 10000000");
    }
    if (request.pretrigger_count >= request.sample_count) {
        // Two fields meet here; the one to name is the one out of its own
        // sense: no ring can be 0 scans long.
        if (request.sample_count == 0) {
            return Fault("sample_count", "--samples", 0, "1 to 10000000");
        }
        return SettingsFault{"pretrigger_count", "--pretrigger",
                             "is " + std::to_string(request.pretrigger_count) +
                                 "; it must be less than sample_count (--samples " +
                                 std::to_string(request.sample_count) + ")"};
    }
    return std::nullopt;
}

std::string Position_Name(const ListPosition& position) {
    return "ch" + std::to_string(position.channel) + "_r" + std::to_string(position.range);
}

}  // namespace korvex::tool
