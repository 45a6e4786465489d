// SPDX-License-Identifier: MIT
#include "platform/sim/bus_clock.h"

#include <algorithm>

namespace korvex::sim {

std::optional<BusClock::TimePoint> BusClock::Transfer(TimePoint now,
                                                      std::chrono::nanoseconds duration) {
    free_at_ = std::max(free_at_, now) + duration;
    const std::chrono::nanoseconds owed = free_at_ - now;
    if (owed < WAIT_STEP) return std::nullopt;
    // Whole steps only, so that a sleep that comes in whole milliseconds
    // does not run past what is owed; the rest stays owed.
    return now + owed / WAIT_STEP * WAIT_STEP;
}

}  // namespace korvex::sim
