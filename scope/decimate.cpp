// SPDX-License-Identifier: MIT
#include "decimate.h"

#include <utility>

namespace korvex::scope {

ColumnDecimator::ColumnDecimator(int64_t first_scan, int64_t scans_per_column)
    : next_scan_(first_scan), width_(scans_per_column < 1 ? 1 : scans_per_column), column_end_(0) {}

void ColumnDecimator::Close() {
    if (!open_) return;
    Column& column = columns_.back();
    column.first = min_at_ <= max_at_ ? min_ : max_;
    column.second = min_at_ <= max_at_ ? max_ : min_;
    open_ = false;
}

void ColumnDecimator::Open(int64_t column, int16_t value) {
    Close();
    columns_.push_back(Column{column, value, value});
    column_end_ = (column + 1) * width_;
    min_ = max_ = value;
    min_at_ = max_at_ = next_scan_;
    open_ = true;
}

void ColumnDecimator::Add(std::span<const int16_t> scans) {
    for (const int16_t value : scans) {
        if (!open_ || next_scan_ >= column_end_) {
            Open(next_scan_ / width_, value);
        } else if (value < min_) {
            min_ = value;
            min_at_ = next_scan_;
        } else if (value > max_) {
            max_ = value;
            max_at_ = next_scan_;
        }
        ++next_scan_;
    }
}

std::vector<Column> ColumnDecimator::Finish() {
    Close();
    return std::move(columns_);
}

}  // namespace korvex::scope
