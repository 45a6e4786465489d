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

// The sleeps of one pass with data waiting, in order (0 = none).
struct PassSleeps {
    int first_ms = 0;
    int second_ms = 0;
};

inline PassSleeps Pass_Sleeps(const Pacing& pacing) {
    PassSleeps sleeps;
    if (pacing.rate_hz >= 1000.0f) sleeps.first_ms = 1;
    if (pacing.rate_hz >= 3.0f) sleeps.second_ms = pacing.sleep_ms;
    return sleeps;
}

}  // namespace korvex
