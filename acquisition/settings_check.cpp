// SPDX-License-Identifier: MIT
// Korvex_Settings_Check: the start's own judgement of a record, with the
// field at fault named, for tools that explain a refusal.
#include <cstring>

#include "acquisition/settings.h"
#include "core/export_guard.h"

namespace korvex {
namespace {

static_assert(SETTINGS_TEXT_MAX == KORVEX_SETTINGS_TEXT_MAX);

StatusCode Settings_Check(const SamplingSettings* settings, std::uint16_t* verdict, char* text,
                          std::int32_t capacity) {
    if (settings == nullptr || verdict == nullptr || capacity < 0) return STATUS_BAD_PARAMETER;
    if (text == nullptr && capacity != 0) return STATUS_BAD_PARAMETER;
    const SettingsFault fault = Settings_Fault_Find(*settings);
    if (text != nullptr) {
        const std::string explained = Settings_Fault_Text(fault);
        if (explained.size() + 1 > static_cast<std::size_t>(capacity)) return STATUS_BAD_PARAMETER;
        std::memcpy(text, explained.c_str(), explained.size() + 1);
    }
    *verdict = fault.Found() ? STATUS_BAD_PARAMETER : STATUS_OK;
    return STATUS_OK;
}

}  // namespace
}  // namespace korvex

extern "C" KORVEX_API uint16_t Korvex_Settings_Check(const SamplingSettings* settings,
                                                     uint16_t* verdict, char* text,
                                                     int32_t capacity) {
    return korvex::Export_Guard(
        [&] { return korvex::Settings_Check(settings, verdict, text, capacity); });
}
