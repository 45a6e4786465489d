/* SPDX-License-Identifier: MIT */
// The scan rate as the page shows it: scans counted over about the last
// second, from marks taken a quarter of a second apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace korvex::scope {

class RateMeter {
public:
    using Clock = std::chrono::steady_clock;

    void Reset() {
        marks_.clear();
        rate_ = 0.0;
    }

    // Notes the scans counted so far; returns the rate (scans per second).
    double Mark(Clock::time_point now, int64_t scans) {
        if (marks_.empty() || now - marks_.back().first >= TRAIN_PERIOD_FIELD) {
            marks_.emplace_back(now, scans);
            if (marks_.size() > MARKS) marks_.pop_front();
        }
        const auto& [then, scans_then] = marks_.front();
        const double seconds = std::chrono::duration<double>(now - then).count();
        if (seconds > 0.0) rate_ = static_cast<double>(scans - scans_then) / seconds;
        return rate_;
    }

private:
    static constexpr auto TRAIN_PERIOD_FIELD = std::chrono::milliseconds(250);
    static constexpr std::size_t MARKS = 5;
    std::deque<std::pair<Clock::time_point, int64_t>> marks_;
    double rate_ = 0.0;
};

}  // namespace korvex::scope
