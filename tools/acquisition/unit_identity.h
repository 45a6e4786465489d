/* SPDX-License-Identifier: MIT */
// What a recording says about the unit and the library it was taken with:
// the library's version, the interface the unit is open through and its
// calibration. Each comes from an export that an older library may lack;
// what it lacks stays null.
#pragma once

#include <cstdint>

#include "korvex_api.h"
#include "recording_metadata.h"

namespace korvex::tool {

void Unit_Identity_Fill(const KorvexApi& api, int16_t unit_id,
                        recording::RecordingMetadata* metadata);

}  // namespace korvex::tool
