/* SPDX-License-Identifier: MIT */
// The worker's pace, computed once per acquisition from interval_us.
#pragma once

#include <cstdint>

namespace korvex {

struct Pacing {
    float rate_hz = 0.0f;  // scans per second; +inf for an interval of 0
    int sleep_ms = 0;      // about 1.1 scan intervals plus 1 ms; used while rate_hz >= 3
};

// rate_hz: interval as float, then double, times 1e-6, 1.0 divided by it in
// double, rounded to float. sleep_ms: (1.0 / rate_hz) * 1000.0 * 1.1 + 1.0 in
// double, truncated (only formed when rate_hz >= 3, where it is 1..367).
inline Pacing Pacing_Compute(std::int32_t interval_us) {
    Pacing pacing;
    const double seconds = static_cast<double>(static_cast<float>(interval_us)) * 1e-6;
    const double rate = seconds == 0.0 ? __builtin_inf() : 1.0 / seconds;
    pacing.rate_hz = static_cast<float>(rate);
    if (pacing.rate_hz >= 3.0f)
        pacing.sleep_ms =
            static_cast<int>((1.0 / static_cast<double>(pacing.rate_hz)) * 1000.0 * 1.1 + 1.0);
    return pacing;
}

// The one pause of a pass, in milliseconds: the two sleeps of the pacing
// rule (1 ms at 1000 scans per second and more, then sleep_ms from 3 scans
// per second on) taken as one wait of their total, so a pass wakes once.
//
// Where that rule gives no pause at all the worker would poll as fast as the
// bus answers, a busy loop; it pauses instead:
// - below 3 scans per second, LOW_RATE_PAUSE_MS: a stop is still seen within
//   a tenth of a second, and a scan waits no longer than that to be read;
// - with a negative interval (external clock only, whose rate the interval
//   does not tell), as for an interval of 0: the external clock's own pace.
// The pause is made whether or not data waits: an empty poll is followed by
// the same pause, not by another poll at once.
inline constexpr int LOW_RATE_PAUSE_MS = 100;

inline int Pass_Pause_Ms(const Pacing& pacing) {
    if (!(pacing.rate_hz > 0.0f)) return Pass_Pause_Ms(Pacing_Compute(0));
    if (pacing.rate_hz < 3.0f) return LOW_RATE_PAUSE_MS;
    return (pacing.rate_hz >= 1000.0f ? 1 : 0) + pacing.sleep_ms;
}

}  // namespace korvex
