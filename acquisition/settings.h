/* SPDX-License-Identifier: MIT */
// The acquisition settings record: its validation and the start request.
//
// CMD_SAMPLING_START, 23 bytes (reply 1 byte, not examined):
//   0       0x80
//   1       channel_count
//   2..17   channel code of list position k at byte 2+k; 0 past channel_count
//   18      clock_source
//   19..21  interval_us - 1 (32-bit wrapping), bits 23..0, high byte first
//   22      1 in trigger mode 3 (TRIGGER_EXTERNAL_ALT), else 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/status.h"
#include "korvex.h"

namespace korvex {

inline constexpr std::int32_t MAX_SAMPLE_COUNT = 10000000;
inline constexpr std::int32_t MAX_INTERVAL_US = 0xFFFFFF;
inline constexpr std::size_t START_REQUEST_BYTES = 23;

// The first field of a record that fails, and what it would have to be.
struct SettingsFault {
    const char* field = nullptr;  // null: every test passed
    int index = -1;               // list position of channel[k] and range[k], else -1
    std::int32_t value = 0;       // what the field holds
    std::int32_t low = 0;         // accepted: low to high
    std::int32_t high = 0;
    // What the bounds depend on: the trigger mode, the clock and the number
    // of list positions, sample_count; filled in by the text.
    enum class Bound {
        PLAIN,
        LEVEL_MODES,
        POSITION_IN_LEVEL_MODES,
        INTERNAL_CLOCK,
        BELOW_SAMPLE_COUNT
    };
    Bound bound = Bound::PLAIN;
    std::int32_t other =
        0;  // channel_count for INTERNAL_CLOCK, sample_count for BELOW_SAMPLE_COUNT

    bool Found() const { return field != nullptr; }
};

// The one judgement of a record, which both the start and
// Korvex_Settings_Check use. Reads the record only, tests in this order,
// signed at each field's width, first failure decides: channel_count
// 1..16; per position channel 0..15 then range 0..13; mode >= 1; modes
// 4..7: mode <= 7, level 1..4094, trigger_channel 0..channel_count-1;
// clock 0: interval channel_count*10..0xFFFFFF, clock 1: interval not
// examined, other clocks fail; pretrigger 0..10^7; sample_count 0..10^7;
// pretrigger < sample_count (named as sample_count's fault when that is 0:
// no ring is 0 scans long).
SettingsFault Settings_Fault_Find(const SamplingSettings& settings);

// STATUS_OK or STATUS_BAD_PARAMETER, by Settings_Fault_Find.
inline StatusCode Settings_Validate(const SamplingSettings& settings) {
    return Settings_Fault_Find(settings).Found() ? STATUS_BAD_PARAMETER : STATUS_OK;
}

// "range[1] is 14; accepted: 0 to 13"; "" for no fault. Never longer than
// SETTINGS_TEXT_MAX bytes with the NUL.
std::string Settings_Fault_Text(const SettingsFault& fault);
inline constexpr std::size_t SETTINGS_TEXT_MAX = 160;

// Fills all 23 bytes of the start request from a validated record.
void Start_Message_Build(const SamplingSettings& settings,
                         std::uint8_t request[START_REQUEST_BYTES]);

}  // namespace korvex
