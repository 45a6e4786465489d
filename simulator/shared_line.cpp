// SPDX-License-Identifier: MIT
#include "simulator/shared_line.h"

#include <cmath>

namespace korvex::sim {

// Counts clock edges on demand from an anchor: the edges made up to a moment, plus one for each
// whole period since. Rate_Set and Tick fold the edges so far into a new anchor before changing
// anything, so the count never restarts. The public methods take the mutex and Edges_Locked
// expects it held.
SharedLine::Edges SharedLine::Edges_Locked(Time now) const {
    Edges edges;
    edges.count = anchor_edges_;
    if (rate_ <= 0.0 || now <= anchor_) return edges;
    const auto period_ns = static_cast<std::int64_t>(std::llround(1e9 / rate_));
    // A rate above two billion edges per second rounds to a period of 0, which makes no edges.
    if (period_ns <= 0) return edges;
    const std::int64_t elapsed = std::chrono::nanoseconds(now - anchor_).count();
    const std::int64_t made = elapsed / period_ns;
    // The newest edge then dates from the anchor or before, so since_ns stays -1 and its scan
    // counts as whole.
    if (made == 0) return edges;
    edges.count += static_cast<std::uint64_t>(made);
    edges.since_ns = elapsed - made * period_ns;
    edges.period_ns = period_ns;
    return edges;
}

SharedLine::Edges SharedLine::Edges_At(Time now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Edges_Locked(now);
}

void SharedLine::Rate_Set(Time now, double edges_per_second) {
    std::lock_guard<std::mutex> lock(mutex_);
    anchor_edges_ = Edges_Locked(now).count;
    anchor_ = now;
    rate_ = (std::isfinite(edges_per_second) && edges_per_second > 0.0) ? edges_per_second : 0.0;
}

void SharedLine::Tick(Time now, std::uint64_t edges) {
    std::lock_guard<std::mutex> lock(mutex_);
    anchor_edges_ = Edges_Locked(now).count + edges;
    // The steady rate begins a fresh period here; the part already elapsed is lost.
    anchor_ = now;
}

void SharedLine::Trigger_Set(const TriggerInput& trigger) {
    std::lock_guard<std::mutex> lock(mutex_);
    trigger_ = trigger;
}

bool SharedLine::Trigger_High(std::uint64_t edge) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return trigger_.High(edge);
}

}  // namespace korvex::sim
