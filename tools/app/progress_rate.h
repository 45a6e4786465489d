/* SPDX-License-Identifier: MIT */
// The scan rate the progress display shows: taken over a sliding window of a
// few seconds, so that one large fetch (the pretrigger history delivered at
// the trigger, a backlog after the machine was busy) reads as the steady
// rate it belongs to and not as a burst of millions of scans per second.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace korvex::tool {

class ProgressRate {
public:
    using Clock = std::chrono::steady_clock;

    // Counts older than `window` before the newest are forgotten; no rate is
    // given until the counts kept span at least `shortest`.
    ProgressRate(Clock::duration window, Clock::duration shortest)
        : window_(window), shortest_(shortest) {}

    // The number of scans counted so far, at `now`. The first count is the
    // base the rate is measured from.
    void Count_Add(Clock::time_point now, int64_t scans);

    // Scans per second over the window, once it is long enough to tell.
    std::optional<double> Rate() const;

private:
    struct Sample {
        Clock::time_point at;
        int64_t scans;
    };
    Clock::duration window_;
    Clock::duration shortest_;
    std::deque<Sample> samples_;
};

}  // namespace korvex::tool
