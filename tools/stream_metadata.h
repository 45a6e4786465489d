/* SPDX-License-Identifier: MIT */
// The metadata object of a published acquisition: the recordings' keys,
// as far as the tool knows them at the start. `scans`, `trigger_index`,
// `overflow` and `interrupted` are filled in as the stream goes.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "acquisition_settings.h"
#include "korvex_api.h"

namespace korvex::tool {

nlohmann::ordered_json Stream_Metadata_Make(const KorvexApi& api, int16_t unit,
                                    const AcquisitionRequest& request,
                                    const SamplingSettings& settings);

// "2026-12-18T20:51:03.123456Z": now, in UTC.
std::string Utc_Now_Text();

}  // namespace korvex::tool
