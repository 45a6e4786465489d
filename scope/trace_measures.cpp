// SPDX-License-Identifier: MIT
#include "trace_measures.h"

#include <algorithm>
#include <cmath>

#include "edge_finder.h"

namespace korvex::scope {

// Measures a trace in two passes over the same scans, then converts the result to volts. Add
// gathers the extremes and sums, and Crossings_Add uses those finished extremes to place its
// level, so it must run after the last Add. State carries over between calls, which lets a ring's
// two parts count as one window. A flat or empty trace skips the second pass and has no period.
void MeasuresBuilder::Add(std::span<const int16_t> codes) {
    for (const int16_t code : codes) {
        if (measures_.scans == 0) measures_.min = measures_.max = code;
        measures_.min = std::min<int>(measures_.min, code);
        measures_.max = std::max<int>(measures_.max, code);
        sum_ += code;
        sum_squares_ += static_cast<double>(code) * code;
        ++measures_.scans;
    }
}

void MeasuresBuilder::Crossings_Add(std::span<const int16_t> codes) {
    // The middle level, armed below it by the scope's own band (or by a
    // quarter of the swing, for a swing too small for the band).
    const int level = (measures_.min + measures_.max + 1) / 2;
    // For codes from 100 to 108 the level is 104 and a quarter of the swing is 2. With that band,
    // a code below 102 arms and the next code above 104 crosses.
    const int band = std::min(EDGE_HYSTERESIS, (measures_.max - measures_.min) / 4);
    for (const int16_t code : codes) {
        const int64_t at = crossing_next_++;
        // Negative means not armed. The stored code serves only as a flag, so this relies on codes
        // being nonnegative.
        if (armed_ < 0) {
            if (code < level - band) armed_ = code;
            continue;
        }
        if (code <= level) continue;
        armed_ = -1;
        if (first_crossing_ < 0) first_crossing_ = at;
        last_crossing_ = at;
        ++crossings_;
    }
}

TraceMeasures MeasuresBuilder::Finish() const {
    TraceMeasures out = measures_;
    if (out.scans > 0) {
        out.mean = sum_ / static_cast<double>(out.scans);
        out.mean_square = sum_squares_ / static_cast<double>(out.scans);
    }
    if (crossings_ >= 2) {
        // Crossings at 10, 30 and 50 span 40 scans over two periods, giving 20.
        out.period_scans = static_cast<double>(last_crossing_ - first_crossing_) /
                           static_cast<double>(crossings_ - 1);
    }
    return out;
}

TraceMeasures Trace_Measure(std::span<const int16_t> first, std::span<const int16_t> second) {
    MeasuresBuilder builder;
    builder.Add(first);
    builder.Add(second);
    if (builder.Needs_Crossings()) {
        builder.Crossings_Add(first);
        builder.Crossings_Add(second);
    }
    return builder.Finish();
}

TraceVolts Measures_Volts(const TraceMeasures& m, const VoltsScale& scale) {
    TraceVolts v;
    const double a = scale.at_0;
    const double b = scale.per_code;
    const double lo = a + b * m.min;
    const double hi = a + b * m.max;
    // A negative per_code turns the lowest code into the highest voltage, so the ends are ordered
    // again here.
    v.min = std::min(lo, hi);
    v.max = std::max(lo, hi);
    v.peak_to_peak = v.max - v.min;
    v.mean = a + b * m.mean;
    // mean of (a + b c)^2 = a^2 + 2ab mean(c) + b^2 mean(c^2)
    const double square = a * a + 2.0 * a * b * m.mean + b * b * m.mean_square;
    // Rounding can leave a tiny negative value where the true mean square is zero.
    v.rms = std::sqrt(std::max(square, 0.0));
    return v;
}

}  // namespace korvex::scope
