// SPDX-License-Identifier: MIT
#include "acquisition/settings.h"

#include "core/channel_code.h"
#include "core/unit_exchange.h"

namespace korvex {

namespace {

// An index of -1 marks a field that is not a list; Settings_Fault_Text prints brackets only from 0
// up.
SettingsFault Fault(const char* field, std::int32_t value, std::int32_t low, std::int32_t high,
                    int index = -1) {
    SettingsFault f;
    f.field = field;
    f.index = index;
    f.value = value;
    f.low = low;
    f.high = high;
    return f;
}

SettingsFault Bounded(SettingsFault f, SettingsFault::Bound bound, std::int32_t other) {
    f.bound = bound;
    f.other = other;
    return f;
}

}  // namespace

// Returns the first fault in a fixed order, or a default SettingsFault if there is none.
// channel_count comes first because the list loop, the trigger_channel bound and the shortest
// interval all rely on it. List entries past channel_count are not looked at.
SettingsFault Settings_Fault_Find(const SamplingSettings& s) {
    using Bound = SettingsFault::Bound;
    if (s.channel_count < 1 || s.channel_count > 16)
        return Fault("channel_count", s.channel_count, 1, 16);
    for (int k = 0; k < s.channel_count; ++k) {
        if (s.channel[k] < 0 || s.channel[k] > 15) return Fault("channel", s.channel[k], 0, 15, k);
        if (s.range[k] < 0 || s.range[k] > 13) return Fault("range", s.range[k], 0, 13, k);
    }
    if (s.trigger_mode <= 0) return Fault("trigger_mode", s.trigger_mode, 1, 7);
    // Modes 1 to 3 skip this block, so trigger_level and trigger_channel may hold any value there.
    if (s.trigger_mode > 3) {
        if (s.trigger_mode > 7) return Fault("trigger_mode", s.trigger_mode, 1, 7);
        if (s.trigger_level < 1 || s.trigger_level > 4094)
            return Bounded(Fault("trigger_level", s.trigger_level, 1, 4094), Bound::LEVEL_MODES, 0);
        // trigger_channel is an index into the channel list, not a channel number: with 3 list
        // positions it may be 0 to 2.
        if (s.trigger_channel < 0 || s.trigger_channel >= s.channel_count)
            return Bounded(Fault("trigger_channel", s.trigger_channel, 0, s.channel_count - 1),
                           Bound::POSITION_IN_LEVEL_MODES, 0);
    }
    // The interval is bounded only for clock source 0, where 4 positions need at least 40. With
    // clock source 1 any interval passes, zero and negative ones included.
    if (s.clock_source == 0) {
        if (s.interval_us < s.channel_count * 10 || s.interval_us > MAX_INTERVAL_US)
            return Bounded(
                Fault("interval_us", s.interval_us, s.channel_count * 10, MAX_INTERVAL_US),
                Bound::INTERNAL_CLOCK, s.channel_count);
    } else if (s.clock_source != 1) {
        return Fault("clock_source", s.clock_source, 0, 1);
    }
    if (s.pretrigger_count < 0 || s.pretrigger_count > MAX_SAMPLE_COUNT)
        return Fault("pretrigger_count", s.pretrigger_count, 0, MAX_SAMPLE_COUNT);
    // A count of 0 passes this test and is caught below, though the range reported already starts
    // at 1.
    if (s.sample_count < 0 || s.sample_count > MAX_SAMPLE_COUNT)
        return Fault("sample_count", s.sample_count, 1, MAX_SAMPLE_COUNT);
    if (s.pretrigger_count >= s.sample_count) {
        // Both counts are at least 0 by now, so a sample_count of 0 always ends up here. It is
        // reported as its own fault, since the pretrigger range would otherwise read 0 to -1.
        if (s.sample_count == 0) return Fault("sample_count", 0, 1, MAX_SAMPLE_COUNT);
        return Bounded(Fault("pretrigger_count", s.pretrigger_count, 0, s.sample_count - 1),
                       Bound::BELOW_SAMPLE_COUNT, s.sample_count);
    }
    return SettingsFault{};
}

// Gives an empty string when there is no fault, otherwise text such as "channel[3] is 17;
// accepted: 0 to 15". A range of one value prints just that value, and two neighbouring values are
// joined by "or", as in "0 or 1" for clock_source.
std::string Settings_Fault_Text(const SettingsFault& f) {
    using Bound = SettingsFault::Bound;
    if (!f.Found()) return {};
    std::string text = f.field;
    if (f.index >= 0) text += "[" + std::to_string(f.index) + "]";
    text += " is " + std::to_string(f.value) + "; accepted: ";
    if (f.low == f.high) {
        text += std::to_string(f.low);
    } else {
        text += std::to_string(f.low) + (f.high == f.low + 1 ? " or " : " to ") +
                std::to_string(f.high);
    }
    switch (f.bound) {
        case Bound::PLAIN: break;
        case Bound::LEVEL_MODES: text += " in trigger modes 4 to 7"; break;
        case Bound::POSITION_IN_LEVEL_MODES:
            text += " (a list position) in trigger modes 4 to 7";
            break;
        case Bound::INTERNAL_CLOCK:
            text += " with the internal clock and " + std::to_string(f.other) +
                    (f.other == 1 ? " list position" : " list positions") + " (10 per position)";
            break;
        case Bound::BELOW_SAMPLE_COUNT:
            text += ", less than sample_count (" + std::to_string(f.other) + ")";
            break;
    }
    return text;
}

// Fills bytes 0 to 22 from settings that Settings_Fault_Find should have passed already, as
// nothing is checked here. Unused list positions are sent as 0.
void Start_Message_Build(const SamplingSettings& s, std::uint8_t request[START_REQUEST_BYTES]) {
    request[0] = CMD_SAMPLING_START;
    request[1] = static_cast<std::uint8_t>(s.channel_count);
    for (int k = 0; k < 16; ++k)
        request[2 + k] = k < s.channel_count ? Channel_Code(s.channel[k], s.range[k]) : 0;
    request[18] = static_cast<std::uint8_t>(s.clock_source);
    // The interval goes out less one, high byte first, in 24 bits: 1000 becomes 999, sent as 00 03
    // E7. The unsigned subtraction keeps an interval of 0, possible with clock source 1, well
    // defined: it wraps and sends FF FF FF.
    const std::uint32_t v = static_cast<std::uint32_t>(s.interval_us) - 1u;
    request[19] = static_cast<std::uint8_t>(v >> 16);
    request[20] = static_cast<std::uint8_t>(v >> 8);
    request[21] = static_cast<std::uint8_t>(v);
    // Only this one mode is marked in the message; the other trigger modes, the level and the
    // trigger channel are not part of it.
    request[22] = s.trigger_mode == TRIGGER_EXTERNAL_ALT ? 1 : 0;
}

}  // namespace korvex
