// SPDX-License-Identifier: MIT
#include "edge_finder.h"

#include <algorithm>

namespace korvex::scope {

// Finds the scans where a trace crosses the trigger level, with a state kept between calls: a code
// beyond the hysteresis band arms, and a later code strictly past the level fires, disarms and
// starts the holdoff. Pieces must follow one another.
EdgeFinder::EdgeFinder(Edge edge, int level, int64_t holdoff_scans)
    : edge_(edge), level_(level), holdoff_(std::max<int64_t>(holdoff_scans, 0)) {}

void EdgeFinder::Reset() {
    armed_ = -1;
    next_ = -1;
    quiet_until_ = 0;
}

void EdgeFinder::Find(std::span<const int16_t> codes, int64_t first, std::vector<int64_t>* fires) {
    // After a gap or a Reset, old arming and holdoff no longer apply.
    if (first != next_) {
        armed_ = -1;
        quiet_until_ = first;
    }
    next_ = first + static_cast<int64_t>(codes.size());
    const bool rising = edge_ == Edge::Rising;
    // Where the band reaches the end of the codes, only the end code arms.
    const bool end_only =
        rising ? level_ - EDGE_HYSTERESIS <= 0 : level_ + EDGE_HYSTERESIS >= CODE_TOP;
    const int end_code = rising ? 0 : CODE_TOP;
    const int64_t skip =
        std::clamp<int64_t>(quiet_until_ - first, 0, static_cast<int64_t>(codes.size()));
    for (std::size_t i = static_cast<std::size_t>(skip); i < codes.size(); ++i) {
        const int c = codes[i];
        const int64_t index = first + static_cast<int64_t>(i);
        // Needed besides skip for a holdoff that begins within this piece.
        if (index < quiet_until_) continue;
        if (armed_ < 0) {
            const bool beyond =
                end_only ? c == end_code
                         : (rising ? c < level_ - EDGE_HYSTERESIS : c > level_ + EDGE_HYSTERESIS);
            if (beyond) armed_ = c;
            continue;
        }
        const bool fire = rising ? c > armed_ && c > level_ && armed_ <= level_
                                 : c < armed_ && c < level_ && armed_ >= level_;
        if (!fire) continue;
        fires->push_back(index);
        armed_ = -1;
        // After firing at 5000 with a holdoff of 100, scans 5001 to 5100 are ignored and 5101 may
        // arm.
        quiet_until_ = index + 1 + holdoff_;
    }
}

}  // namespace korvex::scope
