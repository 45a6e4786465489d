/* SPDX-License-Identifier: MIT */
// The bus time of one handle's transfers, waited out for less than a real
// bus costs: each transfer takes its duration from when the one before it
// ended (or from now, if the bus was idle), and the handle's thread sleeps
// only once the bus time owed reaches WAIT_STEP, then in whole steps, never
// spinning. So the bus never carries more than its timing allows over any
// stretch longer than a step, while the short transfers of a poll cost no
// wake-up each: most return at once, and about one in eight at the default
// timing sleeps for a millisecond. A step of a millisecond is also what
// mingw-w64's sleeps come in.
#pragma once

#include <chrono>
#include <optional>

namespace korvex::sim {

class BusClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::nanoseconds WAIT_STEP = std::chrono::milliseconds(1);

    // A transfer of `duration` starting at `now`: when to wait until, or
    // nothing to wait for yet.
    std::optional<TimePoint> Transfer(TimePoint now, std::chrono::nanoseconds duration);

private:
    TimePoint free_at_{};  // when the transfers so far are over
};

}  // namespace korvex::sim
