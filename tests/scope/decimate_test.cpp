// SPDX-License-Identifier: MIT
// Screen-width decimation: what a pixel column keeps, where its edges fall,
// and the sliding window it reads from.
#include "decimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "trace_history.h"

namespace korvex::scope {
namespace {

std::vector<Column> Decimate(const std::vector<int16_t>& scans, int64_t first, int64_t width) {
    ColumnDecimator decimator(first, width);
    decimator.Add(scans);
    return decimator.Finish();
}

TEST(ColumnDecimator, OneScanGlitchSurvivesEveryColumnWidth) {
    // A flat trace with one scan far above and one far below: whatever the
    // column width, the columns holding them show them.
    for (int64_t width : {1, 2, 7, 100, 999, 1000, 5000}) {
        std::vector<int16_t> scans(5000, 2048);
        scans[1234] = 4095;
        scans[3999] = 0;
        const auto columns = Decimate(scans, 0, width);
        int16_t top = 0, bottom = 4095;
        for (const Column& c : columns) {
            top = std::max({top, c.first, c.second});
            bottom = std::min({bottom, c.first, c.second});
        }
        SCOPED_TRACE(width);
        EXPECT_EQ(top, 4095);
        EXPECT_EQ(bottom, 0);
        const auto glitch = std::find_if(columns.begin(), columns.end(), [](const Column& c) {
            return c.first == 4095 || c.second == 4095;
        });
        ASSERT_NE(glitch, columns.end());
        EXPECT_EQ(glitch->index, 1234 / width);
    }
}

TEST(ColumnDecimator, ColumnEdgesAreWholeMultiplesOfTheRunIndex) {
    // Scans 95..124 of a run, columns of 10: the first column (9) holds
    // scans 95..99 only, column 12 holds 120..124; each scan's value is its
    // own index, so a column's min and max are its first and last scans.
    std::vector<int16_t> scans(30);
    std::iota(scans.begin(), scans.end(), int16_t{95});
    const auto columns = Decimate(scans, 95, 10);
    ASSERT_EQ(columns.size(), 4u);
    const int64_t expected[][3] = {{9, 95, 99}, {10, 100, 109}, {11, 110, 119}, {12, 120, 124}};
    for (std::size_t c = 0; c < columns.size(); ++c) {
        EXPECT_EQ(columns[c].index, expected[c][0]);
        EXPECT_EQ(columns[c].first, expected[c][1]) << "column " << c;
        EXPECT_EQ(columns[c].second, expected[c][2]) << "column " << c;
    }
}

TEST(ColumnDecimator, ExtremesComeInTheirTimeOrder) {
    // A falling column draws max then min, a rising one min then max, so the
    // line through the columns follows the signal's direction.
    const auto falling = Decimate({10, 50, 20, 5, 30}, 0, 5);
    ASSERT_EQ(falling.size(), 1u);
    EXPECT_EQ(falling[0].first, 50);
    EXPECT_EQ(falling[0].second, 5);
    const auto rising = Decimate({30, 5, 20, 50, 10}, 0, 5);
    EXPECT_EQ(rising[0].first, 5);
    EXPECT_EQ(rising[0].second, 50);
}

TEST(ColumnDecimator, PiecesGiveTheSameColumnsAsOneFeed) {
    std::vector<int16_t> scans(1000);
    for (std::size_t i = 0; i < scans.size(); ++i) scans[i] = static_cast<int16_t>((i * 37) % 4096);
    const auto whole = Decimate(scans, 3, 64);
    for (std::size_t cut : {1u, 63u, 64u, 500u, 999u}) {
        ColumnDecimator decimator(3, 64);
        decimator.Add(std::span(scans).first(cut));
        decimator.Add(std::span(scans).subspan(cut));
        const auto pieces = decimator.Finish();
        ASSERT_EQ(pieces.size(), whole.size()) << cut;
        for (std::size_t c = 0; c < whole.size(); ++c) {
            EXPECT_EQ(pieces[c].index, whole[c].index);
            EXPECT_EQ(pieces[c].first, whole[c].first);
            EXPECT_EQ(pieces[c].second, whole[c].second);
        }
    }
}

TEST(TraceHistory, KeepsTheNewestScansOfEachPositionAcrossWraps) {
    // Two positions in the library's planar layout; position 1 is position
    // 0 plus 1000. Batches of 7 into a window of 10 wrap the ring often.
    TraceHistory history(2, 10);
    int16_t next = 0;
    for (int batch = 0; batch < 9; ++batch) {
        std::vector<int16_t> planar(2 * 8);  // stride 8, 7 scans used
        for (int s = 0; s < 7; ++s) {
            planar[s] = next;
            planar[8 + s] = static_cast<int16_t>(next + 1000);
            ++next;
        }
        history.Append(planar.data(), 8, 7);
    }
    EXPECT_EQ(history.Total(), 63);
    EXPECT_EQ(history.First(), 53);
    for (int position = 0; position < 2; ++position) {
        const auto columns = history.Columns(position, 1);
        ASSERT_EQ(columns.size(), 10u);
        for (int s = 0; s < 10; ++s) {
            EXPECT_EQ(columns[s].index, 53 + s);
            EXPECT_EQ(columns[s].first, 53 + s + 1000 * position);
        }
    }
}

TEST(TraceHistory, ABatchLongerThanTheWindowKeepsItsNewestScans) {
    TraceHistory history(1, 4);
    const std::vector<int16_t> scans = {1, 2, 3, 4, 5, 6, 7};
    history.Append(scans.data(), 7, 7);
    EXPECT_EQ(history.First(), 3);
    // Scans 3..6 (values 4..7) in columns of 2: scan 3 alone in column 1,
    // scans 4 and 5 in column 2, scan 6 alone in column 3.
    const auto columns = history.Columns(0, 2);
    ASSERT_EQ(columns.size(), 3u);
    const int expected[][3] = {{1, 4, 4}, {2, 5, 6}, {3, 7, 7}};
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(columns[c].index, expected[c][0]);
        EXPECT_EQ(columns[c].first, expected[c][1]);
        EXPECT_EQ(columns[c].second, expected[c][2]);
    }
}

TEST(TraceHistory, InterleavedScansOfAStreamJoinedLate) {
    // A stream's blocks, scan after scan, from scan 100 on: the window of 4
    // holds scans 102..105 and keeps their run indices.
    TraceHistory history(2, 4, 100);
    std::vector<int16_t> scans;
    for (int16_t s = 0; s < 6; ++s) {
        scans.push_back(s);
        scans.push_back(static_cast<int16_t>(-s));
    }
    history.Append_Interleaved(scans.data(), 3);
    history.Append_Interleaved(scans.data() + 6, 3);
    EXPECT_EQ(history.First(), 102);
    EXPECT_EQ(history.Next(), 106);
    for (int position = 0; position < 2; ++position) {
        const auto columns = history.Columns(position, 1);
        ASSERT_EQ(columns.size(), 4u);
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(columns[s].index, 102 + s);
            EXPECT_EQ(columns[s].first, position == 0 ? 2 + s : -(2 + s));
        }
    }
}

}  // namespace
}  // namespace korvex::scope
