/* SPDX-License-Identifier: MIT */
// Screen-width decimation of a trace: the scans of a window fall into
// columns of a fixed number of scans each, and every column keeps its
// minimum and its maximum, so a one-scan glitch shows however many scans a
// pixel column covers.
//
// Column edges sit at whole multiples of the column width counted from the
// run's first scan, not from the window's start: as the window slides, a
// scan stays in the same column and the picture does not shimmer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvex::scope {

struct Column {
    int64_t index = 0;   // column number: covers scans [index * width, (index + 1) * width)
    int16_t first = 0;   // the column's extreme that comes first in time (min or max)
    int16_t second = 0;  // the other extreme; equal to first for a flat column
};

// Feeds the scans of one list position in order, in as many pieces as the
// history's storage has, and collects the columns they fill.
class ColumnDecimator {
public:
    // scans_per_column at least 1; first_scan is the run index of the first
    // scan that Add will see.
    ColumnDecimator(int64_t first_scan, int64_t scans_per_column);

    void Add(std::span<const int16_t> scans);
    // Room for `columns` columns, so that Add allocates nothing.
    void Reserve(std::size_t columns) { columns_.reserve(columns); }

    // The columns touched, in order; the first and last may be partly covered
    // by the scans given. Call once, after the last Add: it hands the columns over.
    std::vector<Column> Finish();

private:
    void Open(int64_t column, int16_t value);
    void Close();

    int64_t next_scan_;
    int64_t width_;
    int64_t column_end_;  // run index of the first scan past the open column
    int16_t min_ = 0, max_ = 0;
    int64_t min_at_ = 0, max_at_ = 0;
    bool open_ = false;
    std::vector<Column> columns_;
};

}  // namespace korvex::scope
