#include "unit_identity.h"

namespace korvex::tool {

void Unit_Identity_Fill(const KorvexApi& api, int16_t unit_id,
                        recording::RecordingMetadata* metadata) {
    // The library's identity exports are not bound yet: every key stays null.
    (void)api;
    metadata->unit_id = unit_id;
}

}  // namespace korvex::tool
