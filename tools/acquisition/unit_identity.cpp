// SPDX-License-Identifier: MIT
#include "unit_identity.h"

#include <vector>

namespace korvex::tool {

// Copies the unit ID, then asks three optional library functions in turn, testing each for null
// before the call. A missing function or a failed answer leaves its metadata fields as the caller
// passed them, so start from a fresh record. metadata itself must not be null.
void Unit_Identity_Fill(const KorvexApi& api, int16_t unit_id,
                        recording::RecordingMetadata* metadata) {
    metadata->unit_id = unit_id;
    if (api.Version != nullptr) {
        if (const char* version = api.Version()) metadata->library_version = version;
    }
    if (api.Interface_Name_Get != nullptr) {
        // The buffer starts as all NULs and its real size is passed along; the name is read back
        // up to the first NUL.
        std::vector<char> name(KORVEX_INTERFACE_NAME_MAX, '\0');
        if (api.Interface_Name_Get(unit_id, name.data(), static_cast<int32_t>(name.size())) ==
            KORVEX_STATUS_OK) {
            metadata->interface_name = std::string(name.data());
        }
    }
    KorvexCalibration calibration{};
    if (api.Calibration_Get != nullptr &&
        api.Calibration_Get(unit_id, &calibration) == KORVEX_STATUS_OK) {
        metadata->calibration_source = calibration.from_block != 0 ? "block" : "defaults";
        metadata->calibration_offsets.assign(std::begin(calibration.range_offset),
                                             std::end(calibration.range_offset));
        metadata->calibration_gains.assign(std::begin(calibration.range_gain),
                                           std::end(calibration.range_gain));
    }
}

}  // namespace korvex::tool
