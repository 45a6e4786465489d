/* SPDX-License-Identifier: MIT */
// The clock that paces the unit's scans, word by word: its own clock at a
// fixed interval, or an external clock at a steady rate, whose edges start
// scans. Within a scan the list positions are converted one after the
// other, one conversion time apart, the last one at the scan's edge, so
// that a scan's words enter the sample memory over its last conversions
// rather than all at once. Words are counted from 0 at the start over all
// scans (word w is position w mod positions of scan w / positions) and
// handed out lazily: whoever asks learns how many are due by now, counted
// from the start in whole nanoseconds so that no rounding adds up over a
// long run.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "simulator/shared_line.h"

namespace korvex::sim {

using SteadyClock = std::chrono::steady_clock;

class ScanClock {
public:
    // The time one conversion takes: the unit's top rate, 10 us per position.
    static constexpr std::int64_t CONVERSION_NS = 10000;

    // Internal clock: scan s ends at start + (s + 1) * interval_us, its word
    // k at (positions - 1 - k) conversions before that.
    void Start_Internal(SteadyClock::time_point now, std::uint32_t interval_us, unsigned positions);
    // External clock: scans come at the steady rate set last (if any),
    // counted from the start, and from Scans_Add.
    void Start_External(SteadyClock::time_point now, unsigned positions);
    // External clock wired to a shared line: scan s starts at the line's
    // edge e + s, e being the edges that had passed at the start (none come
    // before the line's clock runs), its words entering one conversion apart
    // after the edge (whole at once for an edge a tick made). The unit's own
    // rate and ticks play no part.
    void Start_Line(SteadyClock::time_point now, unsigned positions,
                    std::shared_ptr<const SharedLine> line);
    // Words stop coming; a scan in progress stays cut where it is.
    void Stop(SteadyClock::time_point now);

    bool Running() const { return running_; }
    bool External() const { return external_; }
    // The shared line that paces the run, if any, and its edge of scan 0.
    const SharedLine* Line() const { return line_.get(); }
    std::uint64_t Line_Start_Edge() const { return line_start_edge_; }

    // The external clock's steady rate in scans per second (0: none), from
    // `now` on. Kept across starts. A scan in progress is completed at once.
    void External_Rate_Set(SteadyClock::time_point now, double scans_per_second);
    // External clock: `scans` whole scans at once, after the scan in progress
    // (which is completed at once).
    void Scans_Add(SteadyClock::time_point now, std::uint64_t scans);

    // Words of the run that have entered by `now`.
    std::uint64_t Words_Due(SteadyClock::time_point now) const;

    // When the last word of internal-clock scan `scan` enters, and the time
    // between two of its words: word k enters (positions - 1 - k) steps
    // before the last.
    SteadyClock::time_point Internal_Scan_End(std::uint64_t scan) const {
        return start_ +
               std::chrono::nanoseconds(static_cast<std::int64_t>(scan + 1) * interval_ns_);
    }
    std::chrono::nanoseconds Internal_Conversion() const {
        return std::chrono::nanoseconds(conversion_ns_);
    }

private:
    // Words due within a steady run of scans of `period_ns` since `elapsed_ns`.
    std::uint64_t Run_Words(double elapsed_ns, double period_ns) const;
    // Completes the scan in progress and anchors the steady rate at `now`.
    void Anchor(SteadyClock::time_point now);

    bool running_ = false;
    bool external_ = false;
    unsigned positions_ = 1;
    SteadyClock::time_point start_{};
    std::int64_t interval_ns_ = 1000;
    std::int64_t conversion_ns_ = CONVERSION_NS;  // of the internal clock
    std::uint64_t stopped_words_ = 0;             // words due when stopped

    std::uint64_t Line_Words(SteadyClock::time_point now) const;

    std::shared_ptr<const SharedLine> line_;
    std::uint64_t line_start_edge_ = 0;

    double rate_ = 0.0;
    SteadyClock::time_point rate_anchor_{};
    std::uint64_t anchor_words_ = 0;  // words due at the anchor, whole scans
};

}  // namespace korvex::sim
