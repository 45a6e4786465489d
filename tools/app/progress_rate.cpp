// SPDX-License-Identifier: MIT
#include "progress_rate.h"

namespace korvex::tool {

void ProgressRate::Count_Add(Clock::time_point now, int64_t scans) {
    samples_.push_back({now, scans});
    // Keep one sample at or beyond the window's start, so the window stays
    // full once it has been.
    while (samples_.size() > 2 && now - samples_[1].at >= window_) samples_.pop_front();
}

std::optional<double> ProgressRate::Rate() const {
    if (samples_.size() < 2) return std::nullopt;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    if (last.at - first.at < shortest_) return std::nullopt;
    const double seconds = std::chrono::duration<double>(last.at - first.at).count();
    return static_cast<double>(last.scans - first.scans) / seconds;
}

}  // namespace korvex::tool
