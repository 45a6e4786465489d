/* SPDX-License-Identifier: MIT */
// The latest scans of a run, per list position, for the page to draw: a
// window of a fixed number of scans that slides as scans arrive. Scans are
// counted from the run's first fetched scan, so the triggering scan keeps
// its index however far the window has moved on.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "decimate.h"

namespace korvex::scope {

class TraceHistory {
public:
    // `first_scan`: the run index of the first scan to come (a stream joined
    // late starts past 0).
    TraceHistory(int positions, int64_t capacity, int64_t first_scan = 0);

    // Appends `count` scans from the library's planar fetch layout: position
    // k's scans start at k * stride.
    void Append(const int16_t* planar, int64_t stride, int64_t count);
    // Appends `count` scans laid out scan after scan (a stream's blocks).
    void Append_Interleaved(const int16_t* scans, int64_t count);

    int Positions() const { return static_cast<int>(rings_.size()); }
    int64_t Capacity() const { return capacity_; }
    int64_t Total() const { return total_; }           // scans appended
    int64_t Next() const { return base_ + total_; }    // run index of the next scan to come
    int64_t First() const { return Next() - Held(); }  // run index of the oldest scan held
    int64_t Held() const { return total_ < capacity_ ? total_ : capacity_; }

    // The columns of one position's held scans, `scans_per_column` scans each.
    std::vector<Column> Columns(int position, int64_t scans_per_column) const;

    // One position's scans from run index `from` on, `count` of them, as the
    // ring's two parts (the second may be empty). The range must be held.
    std::pair<std::span<const int16_t>, std::span<const int16_t>> Pieces(int position, int64_t from,
                                                                         int64_t count) const;

private:
    int64_t capacity_;
    int64_t base_;
    int64_t total_ = 0;
    std::vector<std::vector<int16_t>> rings_;
};

}  // namespace korvex::scope
