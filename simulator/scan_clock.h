// The clock that paces the unit's scans: its own clock at a fixed interval,
// or an external clock driven at a steady rate. Scans are handed out lazily:
// whoever asks learns how many clock edges have passed since it last asked,
// counted from the start in whole nanoseconds so that no rounding adds up
// over a long run. Single external ticks are the model's business; this
// clock only knows the steady rate.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvex::sim {

using SteadyClock = std::chrono::steady_clock;

class ScanClock {
public:
    // Edges handed out by one call: numbers first .. first + count - 1,
    // counted from 0 at the start.
    struct Edges {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
    };

    // Internal clock: edge e falls at start + (e + 1) * interval_us.
    void Start_Internal(SteadyClock::time_point now, std::uint32_t interval_us);
    // External clock: edges come at the steady rate set last (if any),
    // counted from the start.
    void Start_External(SteadyClock::time_point now);
    void Stop() { running_ = false; }

    bool Running() const { return running_; }
    bool External() const { return external_; }

    // The external clock's steady rate in edges per second (0: none). Kept
    // across starts. The caller collects the edges due at the old rate first.
    void External_Rate_Set(SteadyClock::time_point now, double edges_per_second);

    // The edges due by `now` that no earlier call has handed out.
    Edges Collect(SteadyClock::time_point now);

    // When internal edge e falls.
    SteadyClock::time_point Internal_Edge_Time(std::uint64_t edge) const;

private:
    bool running_ = false;
    bool external_ = false;
    SteadyClock::time_point start_{};
    std::int64_t interval_ns_ = 1000;
    std::uint64_t issued_ = 0;  // edges handed out since the start

    double rate_ = 0.0;
    SteadyClock::time_point rate_anchor_{};
    std::uint64_t rate_issued_ = 0;  // edges handed out since the anchor
};

}  // namespace korvex::sim
