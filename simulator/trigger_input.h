/* SPDX-License-Identifier: MIT */
// The unit's external trigger input, as it stands at each scan (scans
// counted from 0 at the start command). The latest setting replaces the
// earlier one: a steady level, one pulse, or a pulse train; the input is low
// outside a pulse.
#pragma once

#include <cstdint>

namespace korvex::sim {

class TriggerInput {
public:
    void Level_Set(bool high) {
        *this = TriggerInput{};
        level_ = high;
    }
    // High for scans first .. first + width - 1.
    void Pulse(std::uint64_t first, std::uint64_t width) { Train(first, 0, width); }
    // High for scans s >= first with (s - first) mod period < width; a period
    // of 0 makes a single pulse.
    void Train(std::uint64_t first, std::uint64_t period, std::uint64_t width) {
        *this = TriggerInput{};
        pulsed_ = true;
        first_ = first;
        period_ = period;
        width_ = width;
    }

    bool High(std::uint64_t scan) const {
        if (!pulsed_) return level_;
        if (scan < first_) return false;
        const std::uint64_t into = scan - first_;
        return (period_ == 0 ? into : into % period_) < width_;
    }

private:
    bool level_ = false;
    bool pulsed_ = false;
    std::uint64_t first_ = 0;
    std::uint64_t period_ = 0;
    std::uint64_t width_ = 0;
};

}  // namespace korvex::sim
