// SPDX-License-Identifier: MIT
// Units wired to one shared line: one clock edge is the same scan of every
// unit started before the clock ran, the trigger line marks the same scan of
// each, and a unit started late is behind by the edges it missed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "model_helpers.h"
#include "simulator/scan_clock.h"
#include "simulator/shared_line.h"

namespace korvex::sim {
namespace {

using testing::Ask;
using testing::Fifo_Read;
using testing::Start_Request;

constexpr std::uint16_t EXTERNAL_BIT = 0x8000;

// The scans (first words) that carry the external bit.
std::vector<std::size_t> Marked_Scans(const std::vector<std::uint16_t>& words,
                                      std::size_t positions) {
    std::vector<std::size_t> marked;
    for (std::size_t i = 0; i < words.size(); i += positions)
        if ((words[i] & EXTERNAL_BIT) != 0) marked.push_back(i / positions);
    return marked;
}

TEST(ModelLine, EdgesAreTheSameScanOfEveryUnitStartedBeforeTheClock) {
    auto line = std::make_shared<SharedLine>();
    TriggerInput pulse;
    pulse.Pulse(7, 2);
    line->Trigger_Set(pulse);
    std::vector<std::unique_ptr<UnitModel>> units;
    for (std::uint8_t id = 0; id < 3; ++id) {
        units.push_back(std::make_unique<UnitModel>(id));
        units.back()->Line_Set(line);
        units.back()->Clock_Rate_Set(5000.0);  // its own clock: no part while wired
        // Different list lengths: the edges, not the words, line them up.
        ASSERT_TRUE(Ask(*units.back(), Start_Request({{0, 0}, {1, 0}, {2, 0}}, true)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto& unit : units) EXPECT_EQ(unit->Scans_Taken(), 0) << "no scan before the clock runs";

    line->Tick(std::chrono::steady_clock::now(), 10);
    auto late = std::make_unique<UnitModel>(9);
    late->Line_Set(line);
    ASSERT_TRUE(Ask(*late, Start_Request({{0, 0}, {1, 0}, {2, 0}}, true)));
    line->Tick(std::chrono::steady_clock::now(), 5);

    for (auto& unit : units) {
        EXPECT_EQ(unit->Scans_Taken(), 15);
        EXPECT_EQ(Marked_Scans(Fifo_Read(*unit, 45), 3), (std::vector<std::size_t>{7, 8}));
    }
    EXPECT_EQ(late->Scans_Taken(), 5) << "the edges before its start are not its scans";
    EXPECT_TRUE(Marked_Scans(Fifo_Read(*late, 15), 3).empty());
}

TEST(ModelLine, SteadyRateBringsWordsAfterEachEdgeAndStopsAtZero) {
    auto line = std::make_shared<SharedLine>();
    const auto t0 = std::chrono::steady_clock::now();
    ScanClock clock;
    clock.Start_Line(t0, 4, line);
    line->Rate_Set(t0, 1000.0);  // an edge every ms, words 10 us apart after it
    using std::chrono::microseconds;
    EXPECT_EQ(clock.Words_Due(t0 + microseconds(999)), 0u);
    EXPECT_EQ(clock.Words_Due(t0 + microseconds(1025)), 2u);
    EXPECT_EQ(clock.Words_Due(t0 + microseconds(3050)), 12u);
    line->Rate_Set(t0 + microseconds(3050), 0.0);  // the scan in progress is completed
    EXPECT_EQ(clock.Words_Due(t0 + microseconds(9000)), 12u);
}

}  // namespace
}  // namespace korvex::sim
