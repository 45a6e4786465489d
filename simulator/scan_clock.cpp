// SPDX-License-Identifier: MIT
#include "simulator/scan_clock.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvex::sim {

namespace {

// Turns elapsed steady-clock time into the number of words a run has produced. A start picks one
// of three pacings: a fixed interval in integer nanoseconds, a steady external rate counted from
// an anchor, or the edges of a shared line. Words_Due then works out the count afresh from those
// stored values and `now`, so no thread or timer is involved. Changes to the external clock first
// fold the count so far into the anchor, and Stop freezes it.
std::int64_t Nanoseconds(SteadyClock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

}  // namespace

void ScanClock::Start_Internal(SteadyClock::time_point now, std::uint32_t interval_us,
                               unsigned positions) {
    // A line left over from an earlier run would still be reported by Line(), and the unit would
    // time its trigger by that line's edges.
    line_.reset();
    running_ = true;
    external_ = false;
    positions_ = std::max(positions, 1u);
    start_ = now;
    interval_ns_ = static_cast<std::int64_t>(interval_us == 0 ? 1 : interval_us) * 1000;
    // The conversions must fit in the interval: 4 positions at 20 us get 5000 ns each, not 10000.
    // The floor of 1 keeps Words_Due from dividing by zero.
    conversion_ns_ =
        std::max<std::int64_t>(1, std::min<std::int64_t>(CONVERSION_NS, interval_ns_ / positions_));
}

void ScanClock::Start_External(SteadyClock::time_point now, unsigned positions) {
    running_ = true;
    external_ = true;
    positions_ = std::max(positions, 1u);
    start_ = now;
    rate_anchor_ = now;
    anchor_words_ = 0;
    line_.reset();
}

void ScanClock::Start_Line(SteadyClock::time_point now, unsigned positions,
                           std::shared_ptr<const SharedLine> line) {
    Start_External(now, positions);
    line_ = std::move(line);
    // Edges already passed belong to no scan of this run. With a null line the run falls back to
    // the unit's own external rate.
    line_start_edge_ = line_ ? line_->Edges_At(now).count : 0;
}

std::uint64_t ScanClock::Line_Words(SteadyClock::time_point now) const {
    const SharedLine::Edges edges = line_->Edges_At(now);
    if (edges.count <= line_start_edge_) return 0;
    const std::uint64_t scans = edges.count - line_start_edge_;
    // An edge made by a tick has since_ns of -1 and keeps this full count.
    std::uint64_t newest = positions_;
    if (edges.since_ns >= 0) {
        // Word k of the newest scan enters k + 1 conversions after its edge,
        // so the whole scan is in before the next edge.
        const std::int64_t conversion_ns = std::max<std::int64_t>(
            1, std::min<std::int64_t>(CONVERSION_NS, edges.period_ns / positions_));
        newest = std::min<std::uint64_t>(
            positions_, static_cast<std::uint64_t>(edges.since_ns / conversion_ns));
    }
    // With 4 positions, 3 edges since the start and the newest 25 us old at 10 us per word, this
    // gives 2 * 4 + 2 = 10.
    return (scans - 1) * positions_ + newest;
}

void ScanClock::Stop(SteadyClock::time_point now) {
    if (!running_) return;
    // Must come before running_ is cleared, because Words_Due answers stopped_words_ from then on.
    stopped_words_ = Words_Due(now);
    running_ = false;
}

void ScanClock::Anchor(SteadyClock::time_point now) {
    const std::uint64_t due = Words_Due(now);
    // Rounds up to whole scans: 10 words due with 4 positions become 12.
    anchor_words_ = (due + positions_ - 1) / positions_ * positions_;
    rate_anchor_ = now;
}

void ScanClock::External_Rate_Set(SteadyClock::time_point now, double scans_per_second) {
    // Anchor counts with the old rate, so it has to run before rate_ changes.
    if (running_ && external_) Anchor(now);
    rate_anchor_ = now;
    rate_ = (std::isfinite(scans_per_second) && scans_per_second > 0.0) ? scans_per_second : 0.0;
}

void ScanClock::Scans_Add(SteadyClock::time_point now, std::uint64_t scans) {
    if (!running_ || !external_) return;
    Anchor(now);
    anchor_words_ += scans * positions_;
}

std::uint64_t ScanClock::Run_Words(double elapsed_ns, double period_ns) const {
    if (elapsed_ns <= 0.0) return 0;
    const auto full = static_cast<std::uint64_t>(std::floor(elapsed_ns / period_ns));
    // The scan in progress: word k is in once its end is no more than
    // positions - 1 - k conversions away.
    const double conversion_ns =
        std::min(static_cast<double>(CONVERSION_NS), period_ns / positions_);
    // With a 100 us period, 4 positions and 175 us elapsed, full is 1, 25 us remain, pending is 3
    // and one word of the second scan is in, 5 in all.
    const double to_end = static_cast<double>(full + 1) * period_ns - elapsed_ns;
    const double pending = std::ceil(to_end / conversion_ns);
    // Rounding can bring to_end down to 0; the floor of 1 leaves the scan's last word to be
    // counted by `full`.
    const std::uint64_t entered =
        pending >= positions_ ? 0 : positions_ - static_cast<std::uint64_t>(std::max(pending, 1.0));
    return full * positions_ + entered;
}

std::uint64_t ScanClock::Words_Due(SteadyClock::time_point now) const {
    if (!running_) return stopped_words_;
    if (external_ && line_) return Line_Words(now);
    if (!external_) {
        const std::int64_t elapsed = Nanoseconds(now - start_);
        if (elapsed <= 0) return 0;
        const std::uint64_t full = static_cast<std::uint64_t>(elapsed / interval_ns_);
        const std::int64_t to_end = static_cast<std::int64_t>(full + 1) * interval_ns_ - elapsed;
        // Integer division rounded up. to_end is at least 1 ns, so pending is at least 1.
        const std::int64_t pending = (to_end + conversion_ns_ - 1) / conversion_ns_;
        const std::uint64_t entered =
            pending >= positions_ ? 0 : positions_ - static_cast<std::uint64_t>(pending);
        return full * positions_ + entered;
    }
    // Without a rate the count moves only when Scans_Add raises the anchor.
    if (rate_ <= 0.0) return anchor_words_;
    return anchor_words_ +
           Run_Words(static_cast<double>(Nanoseconds(now - rate_anchor_)), 1e9 / rate_);
}

}  // namespace korvex::sim
