/* SPDX-License-Identifier: MIT */
// The measurements the page shows for each trace, taken on every scan of
// the window (never on the decimated columns), in codes: the page's values
// follow from the range's volts, which are linear in the code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace korvex::scope {

struct TraceMeasures {
    int64_t scans = 0;
    int min = 0;
    int max = 0;
    double mean = 0.0;         // of the codes
    double mean_square = 0.0;  // of the codes: RMS in volts follows from it and mean
    // Scans from one rising crossing of the middle level to the next,
    // averaged over the crossings in the window (the scope's edge rules,
    // at the level halfway between min and max); none with fewer than two.
    std::optional<double> period_scans;
};

// Accumulates a window given in as many pieces as its storage has.
class MeasuresBuilder {
public:
    void Add(std::span<const int16_t> codes);
    // The period needs a second look at the same scans, in the same order,
    // once the first has found min and max.
    void Crossings_Add(std::span<const int16_t> codes);
    bool Needs_Crossings() const { return measures_.scans > 0 && measures_.max > measures_.min; }
    TraceMeasures Finish() const;

private:
    TraceMeasures measures_;
    double sum_ = 0.0;
    double sum_squares_ = 0.0;
    int64_t crossing_next_ = 0;  // index within the window of the next scan to look at
    int armed_ = -1;
    int64_t first_crossing_ = -1;
    int64_t last_crossing_ = -1;
    int64_t crossings_ = 0;
};

// The measures of one trace held in up to two pieces (a ring's two parts).
TraceMeasures Trace_Measure(std::span<const int16_t> first, std::span<const int16_t> second = {});

// Volts at a code, from a range's volts at codes 0 and 4095; and what the
// measures are in volts.
struct VoltsScale {
    double at_0 = 0.0;
    double per_code = 1.0;
};
struct TraceVolts {
    double min = 0, max = 0, peak_to_peak = 0, mean = 0, rms = 0;
};
TraceVolts Measures_Volts(const TraceMeasures& measures, const VoltsScale& scale);

}  // namespace korvex::scope
