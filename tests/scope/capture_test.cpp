// SPDX-License-Identifier: MIT
// The scope's own trigger and sweep: edges found in the stream of scans with
// the library's arming rules and a holdoff, and the window each sweep mode
// shows from scans that arrive in batches of any size.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "edge_finder.h"
#include "scope_capture.h"

namespace korvex::scope {
namespace {

std::vector<int64_t> Fires(Edge edge, int level, int64_t holdoff,
                           const std::vector<int16_t>& codes) {
    EdgeFinder finder(edge, level, holdoff);
    std::vector<int64_t> fires;
    finder.Find(codes, 0, &fires);
    return fires;
}

TEST(EdgeFinder, ArmsAndFiresAsTheLibraryEdgesDoAndRearmsAfterEachFire) {
    struct Case {
        Edge edge;
        int level;
        int64_t holdoff;
        std::vector<int16_t> codes;
        std::vector<int64_t> fires;
    };
    const std::vector<Case> cases = {
        // 80 does not arm, 79 does; 100 (the level) does not fire; 101 does.
        {Edge::Rising, 100, 0, {150, 80, 79, 85, 10, 100, 101}, {6}},
        // Never below the band: never fires.
        {Edge::Rising, 100, 0, {150, 200, 4095, 101, 99, 81, 80}, {}},
        // Levels within the band of code 0 arm on 0 only.
        {Edge::Rising, 10, 0, {5, 1, 0, 10, 11}, {4}},
        {Edge::Falling, 100, 0, {50, 120, 121, 130, 100, 99}, {5}},
        {Edge::Falling, 4080, 0, {4000, 4094, 4095, 4080, 4079}, {4}},
        // After a fire it must arm again before it fires again.
        {Edge::Rising, 100, 0, {0, 200, 150, 101, 200, 50, 101}, {1, 6}},
        // A holdoff of 3 scans: the edge at 3 falls inside it, the one at 7
        // does not.
        {Edge::Rising, 100, 3, {0, 200, 0, 200, 0, 0, 0, 200}, {1, 7}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fires(c.edge, c.level, c.holdoff, c.codes), c.fires) << "level " << c.level;
    }
}

TEST(EdgeFinder, ContinuesAcrossCallsAndStartsAfreshAfterAJump) {
    EdgeFinder finder(Edge::Rising, 100, 0);
    std::vector<int64_t> fires;
    const std::vector<int16_t> low = {0, 0}, high = {200};
    finder.Find(low, 0, &fires);
    finder.Find(high, 2, &fires);  // follows on: armed from the last call
    EXPECT_EQ(fires, (std::vector<int64_t>{2}));
    finder.Find(low, 3, &fires);
    finder.Find(high, 10, &fires);  // a jump: unarmed again
    EXPECT_EQ(fires, (std::vector<int64_t>{2}));
}

// A sine of `period` scans between codes 1048 and 3048, scan i of the run.
std::vector<int16_t> Sine(int64_t first, int64_t count, double period) {
    std::vector<int16_t> codes;
    for (int64_t i = first; i < first + count; ++i) {
        codes.push_back(
            static_cast<int16_t>(std::lround(2048 + 1000 * std::sin(2 * M_PI * i / period))));
    }
    return codes;
}

TEST(ScopeCapture, NormalShowsEachTriggerAtItsHorizontalPositionWhateverTheBatches) {
    // Rising through mid-scale every 50 scans, at scan 50 k + 1 (the first
    // code above 2048 after the zero crossing at 50 k).
    for (const int64_t batch : {1, 7, 333, 5000}) {
        ViewSettings view;
        view.sweep = Sweep::Normal;
        view.level = 2048;
        view.pre = 0.25;
        ScopeCapture capture(1, 200, 0, view);
        for (int64_t at = 0; at < 5000; at += batch) {
            const auto codes = Sine(at, batch, 50.0);
            capture.Append(codes.data(), batch, batch);
        }
        const ShownWindow shown = capture.Shown();
        ASSERT_TRUE(shown.triggered) << "batch " << batch;
        EXPECT_EQ(shown.origin % 50, 1) << "batch " << batch;
        EXPECT_EQ(shown.first, shown.origin - 50);
        EXPECT_EQ(shown.length, 200);
        // The latest window whose scans have all come.
        EXPECT_GT(shown.first + shown.length, capture.Next() - 50);
        EXPECT_LE(shown.first + shown.length, capture.Next());
        const auto [a, b] = capture.Pieces(0);
        ASSERT_EQ(static_cast<int64_t>(a.size() + b.size()), 200);
        const auto expected = Sine(shown.first, 200, 50.0);
        std::vector<int16_t> got(a.begin(), a.end());
        got.insert(got.end(), b.begin(), b.end());
        EXPECT_EQ(got, expected) << "batch " << batch;
    }
}

TEST(ScopeCapture, SingleHoldsItsWindowUntilArmedAgain) {
    ViewSettings view;
    view.sweep = Sweep::Single;
    view.level = 2048;
    ScopeCapture capture(1, 100, 0, view);
    EXPECT_STREQ(capture.State(), "armed");
    EXPECT_EQ(capture.Shown().length, 0);
    auto codes = Sine(0, 300, 50.0);
    capture.Append(codes.data(), 300, 300);
    const ShownWindow held = capture.Shown();
    EXPECT_STREQ(capture.State(), "held");
    EXPECT_EQ(held.origin, 51);  // the first edge with its pretrigger scans
    // Many windows later (the history long past it) it still shows that one.
    const std::vector<int16_t> flat(10000, 100);
    capture.Append(flat.data(), 10000, 10000);
    EXPECT_EQ(capture.Shown().origin, held.origin);
    const auto [a, b] = capture.Pieces(0);
    EXPECT_EQ(std::vector<int16_t>(a.begin(), a.end()), Sine(held.first, 100, 50.0));
    EXPECT_TRUE(b.empty());
    capture.Arm();
    EXPECT_STREQ(capture.State(), "armed");
    codes = Sine(10300, 300, 50.0);
    capture.Append(codes.data(), 300, 300);
    EXPECT_STREQ(capture.State(), "held");
    EXPECT_GT(capture.Shown().origin, 10300);
}

TEST(ScopeCapture, AutoFreeRunsWithoutATriggerAndLocksWhenOneComes) {
    ViewSettings view;  // auto, rising through 2048
    ScopeCapture capture(1, 100, 0, view);
    const std::vector<int16_t> dc(1000, 3000);
    capture.Append(dc.data(), 1000, 1000);
    ShownWindow shown = capture.Shown();
    EXPECT_STREQ(capture.State(), "auto");
    EXPECT_FALSE(shown.triggered);
    EXPECT_EQ(shown.first + shown.length, 1000);  // the latest scans
    const auto codes = Sine(1000, 400, 50.0);
    capture.Append(codes.data(), 400, 400);
    shown = capture.Shown();
    EXPECT_STREQ(capture.State(), "triggered");
    EXPECT_EQ(shown.origin % 50, 1);
    // A window's time of DC later it runs free again.
    capture.Append(dc.data(), 200, 200);
    EXPECT_STREQ(capture.State(), "auto");
}

TEST(ScopeCapture, RollShowsTheLatestScansTimedFromTheStartAndBreaksMarkGaps) {
    ViewSettings view;
    view.sweep = Sweep::Roll;
    ScopeCapture capture(2, 100, 0, view);
    std::vector<int16_t> scans(2 * 150);
    for (int i = 0; i < 150; ++i) scans[2 * i] = scans[2 * i + 1] = static_cast<int16_t>(i);
    capture.Append_Interleaved(scans.data(), 150);
    capture.Break();
    capture.Append_Interleaved(scans.data(), 10);
    const ShownWindow shown = capture.Shown();
    EXPECT_EQ(shown.first, 60);
    EXPECT_EQ(shown.length, 100);
    EXPECT_EQ(shown.origin, 0);
    EXPECT_EQ(capture.Breaks(), (std::vector<int64_t>{150}));
    const auto [a, b] = capture.Pieces(1);
    EXPECT_EQ(a.size() + b.size(), 100U);
    EXPECT_EQ(a.front(), 60);
}

}  // namespace
}  // namespace korvex::scope
