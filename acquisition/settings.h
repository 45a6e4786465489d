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

#include <cstdint>

#include "core/status.h"
#include "korvex.h"

namespace korvex {

inline constexpr std::int32_t MAX_SAMPLE_COUNT = 10000000;
inline constexpr std::int32_t MAX_INTERVAL_US = 0xFFFFFF;
inline constexpr std::size_t START_REQUEST_BYTES = 23;

// STATUS_OK or STATUS_BAD_PARAMETER; reads the record only, tests in this
// order, signed at each field's width, first failure decides:
// channel_count 1..16; per position channel 0..15 then range 0..13; mode >= 1;
// modes 4..7: mode <= 7, level 1..4094, trigger_channel 0..channel_count-1;
// clock 0: interval channel_count*10..0xFFFFFF, clock 1: interval not
// examined, other clocks fail; pretrigger 0..10^7; sample_count 0..10^7;
// pretrigger < sample_count.
StatusCode Settings_Validate(const SamplingSettings& settings);

// Fills all 23 bytes of the start request from a validated record.
void Start_Message_Build(const SamplingSettings& settings, std::uint8_t request[START_REQUEST_BYTES]);

}  // namespace korvex
