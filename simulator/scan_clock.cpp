#include "simulator/scan_clock.h"

#include <cmath>

namespace korvex::sim {

namespace {

std::int64_t Nanoseconds(SteadyClock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

}  // namespace

void ScanClock::Start_Internal(SteadyClock::time_point now, std::uint32_t interval_us) {
    running_ = true;
    external_ = false;
    start_ = now;
    interval_ns_ = static_cast<std::int64_t>(interval_us == 0 ? 1 : interval_us) * 1000;
    issued_ = 0;
}

void ScanClock::Start_External(SteadyClock::time_point now) {
    running_ = true;
    external_ = true;
    start_ = now;
    issued_ = 0;
    rate_anchor_ = now;
    rate_issued_ = 0;
}

void ScanClock::External_Rate_Set(SteadyClock::time_point now, double edges_per_second) {
    rate_ = (std::isfinite(edges_per_second) && edges_per_second > 0.0) ? edges_per_second : 0.0;
    rate_anchor_ = now;
    rate_issued_ = 0;
}

ScanClock::Edges ScanClock::Collect(SteadyClock::time_point now) {
    Edges edges{issued_, 0};
    if (!running_) return edges;
    if (!external_) {
        const std::int64_t elapsed = Nanoseconds(now - start_);
        if (elapsed <= 0) return edges;
        const auto due = static_cast<std::uint64_t>(elapsed / interval_ns_);
        if (due > issued_) edges.count = due - issued_;
    } else if (rate_ > 0.0) {
        const std::int64_t elapsed = Nanoseconds(now - rate_anchor_);
        if (elapsed <= 0) return edges;
        const auto due =
            static_cast<std::uint64_t>(std::floor(static_cast<double>(elapsed) * rate_ * 1e-9));
        if (due > rate_issued_) {
            edges.count = due - rate_issued_;
            rate_issued_ = due;
        }
    }
    issued_ += edges.count;
    return edges;
}

SteadyClock::time_point ScanClock::Internal_Edge_Time(std::uint64_t edge) const {
    return start_ + std::chrono::nanoseconds(static_cast<std::int64_t>(edge + 1) * interval_ns_);
}

}  // namespace korvex::sim
