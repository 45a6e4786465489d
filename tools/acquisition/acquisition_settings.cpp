// SPDX-License-Identifier: MIT
#include "acquisition_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "quantity.h"

namespace korvex::tool {
namespace {

// Clamping happens in long long, before the narrowing cast, so an oversized value lands on the
// field's limit instead of wrapping: for int8_t, 300 becomes 127 and -200 becomes -128.
template <typename Field>
Field Saturate(long long value) {
    return static_cast<Field>(std::clamp<long long>(value, std::numeric_limits<Field>::min(),
                                                    std::numeric_limits<Field>::max()));
}

// The whole text has to be one decimal integer: "3x", an empty text and a number too large for
// long long all return false. The leading plus is skipped by hand because std::from_chars does not
// accept one.
bool Integer_Parse(const std::string& text, long long* value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, *value);
    return ec == std::errc() && ptr == end && begin != end;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of nothing but blanks has no first character to keep, and substr would throw on npos.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool Channel_List_Parse(const std::string& text, std::vector<ListPosition>* positions,
                        std::string* error) {
    positions->clear();
    std::size_t start = 0;
    // Each pass takes the item up to the next comma, and the pass that finds no comma is the last.
    // "3:7, 5" gives 3 with range 7, then 5 with range 0 and range_given false. An empty item
    // fails, so neither an empty text nor a trailing comma is accepted. The position in the error
    // counts from 0.
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string item = Trim(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        ListPosition position;
        const std::size_t colon = item.find(':');
        position.range_given = colon != std::string::npos;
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
    // The count comes from the full list although at most 16 entries are copied: 20 positions give
    // a count of 20, not a shortened list that looks valid.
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

long long Interval_From_Rate(double rate_hz) {
    const double interval = 1e6 / rate_hz;
    // llround has no defined result beyond long long, so a huge interval, or the infinity from a
    // rate of 0, becomes the maximum instead. In range, 3000 Hz gives 333 and 400000 Hz gives 3
    // (from 2.5), while rates above 2 MHz round to 0.
    return interval < 9e18 ? std::llround(interval) : std::numeric_limits<long long>::max();
}

bool Level_Parse(const std::string& text, LevelText* level, std::string* error) {
    const std::string number = Trim(text);
    // A bare number is a code; volts carry their unit, as every number
    // with a unit does (quantity.h: 2.5V, 500mV).
    const bool volts = !number.empty() && (number.back() == 'V' || number.back() == 'v');
    // "2.5" without a unit is refused: it is no integer, and only a trailing V or v leads to the
    // volts branch.
    if (!volts && Integer_Parse(number, &level->code)) {
        level->in_volts = false;
        return true;
    }
    // The quantity parser's own reason is dropped, since the message below covers both forms.
    std::string ignored;
    if (volts) {
        if (const auto value = Quantity_Parse(number, QuantityUnit::VOLTS, &ignored)) {
            level->in_volts = true;
            level->volts = *value;
            return true;
        }
    }
    *error = "\"" + text + "\" is neither a code (as 2048) nor volts (as 2.5V or 500mV)";
    return false;
}

}  // namespace korvex::tool
