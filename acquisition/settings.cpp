// SPDX-License-Identifier: MIT
#include "acquisition/settings.h"

#include "core/channel_code.h"
#include "core/unit_exchange.h"

namespace korvex {

StatusCode Settings_Validate(const SamplingSettings& s) {
    if (s.channel_count < 1 || s.channel_count > 16) return STATUS_BAD_PARAMETER;
    for (int k = 0; k < s.channel_count; ++k) {
        if (s.channel[k] < 0 || s.channel[k] > 15) return STATUS_BAD_PARAMETER;
        if (s.range[k] < 0 || s.range[k] > 13) return STATUS_BAD_PARAMETER;
    }
    if (s.trigger_mode <= 0) return STATUS_BAD_PARAMETER;
    if (s.trigger_mode > 3) {
        if (s.trigger_mode > 7) return STATUS_BAD_PARAMETER;
        if (s.trigger_level < 1 || s.trigger_level > 4094) return STATUS_BAD_PARAMETER;
        if (s.trigger_channel < 0 || s.trigger_channel >= s.channel_count)
            return STATUS_BAD_PARAMETER;
    }
    if (s.clock_source == 0) {
        if (s.interval_us < s.channel_count * 10 || s.interval_us > MAX_INTERVAL_US)
            return STATUS_BAD_PARAMETER;
    } else if (s.clock_source != 1) {
        return STATUS_BAD_PARAMETER;
    }
    if (s.pretrigger_count < 0 || s.pretrigger_count > MAX_SAMPLE_COUNT) return STATUS_BAD_PARAMETER;
    if (s.sample_count < 0 || s.sample_count > MAX_SAMPLE_COUNT) return STATUS_BAD_PARAMETER;
    if (s.pretrigger_count >= s.sample_count) return STATUS_BAD_PARAMETER;
    return STATUS_OK;
}

void Start_Message_Build(const SamplingSettings& s, std::uint8_t request[START_REQUEST_BYTES]) {
    request[0] = CMD_SAMPLING_START;
    request[1] = static_cast<std::uint8_t>(s.channel_count);
    for (int k = 0; k < 16; ++k)
        request[2 + k] = k < s.channel_count ? Channel_Code(s.channel[k], s.range[k]) : 0;
    request[18] = static_cast<std::uint8_t>(s.clock_source);
    const std::uint32_t v = static_cast<std::uint32_t>(s.interval_us) - 1u;
    request[19] = static_cast<std::uint8_t>(v >> 16);
    request[20] = static_cast<std::uint8_t>(v >> 8);
    request[21] = static_cast<std::uint8_t>(v);
    request[22] = s.trigger_mode == TRIGGER_EXTERNAL_ALT ? 1 : 0;
}

}  // namespace korvex
