// SPDX-License-Identifier: MIT
// The page's measurements, on every scan of a window: known signals give
// their known figures, however the window is split in the ring.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "trace_measures.h"

namespace korvex::scope {
namespace {

TEST(TraceMeasures, KnownSignalsGiveTheirFigures) {
    struct Case {
        const char* name;
        std::vector<int16_t> codes;
        int min, max;
        double mean, rms;     // volts at 0.01 V a code, from -20.48 V
        double period_scans;  // 0: none
    };
    std::vector<int16_t> sine, square, dc(1000, 3000);
    for (int i = 0; i < 1000; ++i) {
        sine.push_back(
            static_cast<int16_t>(std::lround(2048 + 1000 * std::sin(2 * M_PI * i / 100.0))));
        square.push_back(static_cast<int16_t>((i / 25) % 2 == 0 ? 3048 : 1048));
    }
    const std::vector<Case> cases = {
        // 10 V peak about 0 V: RMS 10 / sqrt 2.
        {"sine", sine, 1048, 3048, 0.0, 10.0 / std::sqrt(2.0), 100.0},
        {"square", square, 1048, 3048, 0.0, 10.0, 50.0},
        {"dc", dc, 3000, 3000, 9.52, 9.52, 0.0},
    };
    const VoltsScale scale{-20.48, 0.01};
    for (const Case& c : cases) {
        for (const std::size_t split : {std::size_t{0}, std::size_t{333}}) {
            const std::span<const int16_t> all(c.codes);
            const TraceMeasures m = Trace_Measure(all.first(split), all.subspan(split));
            const TraceVolts v = Measures_Volts(m, scale);
            EXPECT_EQ(m.scans, 1000) << c.name;
            EXPECT_EQ(m.min, c.min) << c.name;
            EXPECT_EQ(m.max, c.max) << c.name;
            EXPECT_NEAR(v.peak_to_peak, (c.max - c.min) * 0.01, 1e-9) << c.name;
            EXPECT_NEAR(v.mean, c.mean, 0.01) << c.name;
            EXPECT_NEAR(v.rms, c.rms, c.rms * 0.01) << c.name;
            if (c.period_scans > 0) {
                ASSERT_TRUE(m.period_scans) << c.name;
                EXPECT_NEAR(*m.period_scans, c.period_scans, 0.5) << c.name;
            } else {
                EXPECT_FALSE(m.period_scans) << c.name;
            }
        }
    }
}

TEST(TraceMeasures, AnEmptyWindowHasNoFigures) {
    const TraceMeasures m = Trace_Measure({});
    EXPECT_EQ(m.scans, 0);
    EXPECT_FALSE(m.period_scans);
}

}  // namespace
}  // namespace korvex::scope
