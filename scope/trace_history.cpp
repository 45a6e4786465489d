// SPDX-License-Identifier: MIT
#include "trace_history.h"

#include <algorithm>

namespace korvex::scope {

// Stores each position's scans in its own ring, all of them sharing one write position derived
// from total_. Both append methods write every ring before they advance total_, so the rings stay
// aligned. Reading goes the other way: Pieces turns a run index back into a slot, and Columns
// feeds its two parts to the decimator, oldest first.
TraceHistory::TraceHistory(int positions, int64_t capacity, int64_t first_scan)
    : capacity_(std::max<int64_t>(capacity, 1)),
      base_(first_scan),
      rings_(static_cast<std::size_t>(std::max(positions, 0)),
             std::vector<int16_t>(static_cast<std::size_t>(capacity_))) {}

void TraceHistory::Append(const int16_t* planar, int64_t stride, int64_t count) {
    // Only the newest capacity_ scans of a large batch can stay.
    const int64_t skip = std::max<int64_t>(count - capacity_, 0);
    for (std::size_t k = 0; k < rings_.size(); ++k) {
        const int16_t* source = planar + static_cast<int64_t>(k) * stride + skip;
        std::vector<int16_t>& ring = rings_[k];
        // Skipped scans still count towards the slot. With capacity 4, total_ 3 and a batch of 6,
        // skip is 2 and writing starts at slot 1: three scans fill slots 1 to 3, the last wraps to
        // slot 0.
        int64_t at = (total_ + skip) % capacity_;
        for (int64_t left = count - skip; left > 0;) {
            const int64_t run = std::min(left, capacity_ - at);
            std::copy_n(source, run, ring.begin() + at);
            source += run;
            left -= run;
            at = 0;
        }
    }
    total_ += count;
}

void TraceHistory::Append_Interleaved(const int16_t* scans, int64_t count) {
    const int64_t positions = static_cast<int64_t>(rings_.size());
    const int64_t skip = std::max<int64_t>(count - capacity_, 0);
    for (int64_t s = skip; s < count; ++s) {
        const int64_t at = (total_ + s) % capacity_;
        for (int64_t k = 0; k < positions; ++k) {
            rings_[static_cast<std::size_t>(k)][static_cast<std::size_t>(at)] =
                scans[s * positions + k];
        }
    }
    total_ += count;
}

std::vector<Column> TraceHistory::Columns(int position, int64_t scans_per_column) const {
    const auto [first, second] = Pieces(position, First(), Held());
    ColumnDecimator decimator(First(), scans_per_column);
    decimator.Add(first);
    decimator.Add(second);
    return decimator.Finish();
}

std::pair<std::span<const int16_t>, std::span<const int16_t>> TraceHistory::Pieces(
    int position, int64_t from, int64_t count) const {
    const std::vector<int16_t>& ring = rings_.at(static_cast<std::size_t>(position));
    from = std::max(from, First());
    // A count reaching past the newest scan is cut there. The start must not lie beyond Next(), or
    // the clamp's upper bound would fall below its lower one.
    count = std::clamp<int64_t>(count, 0, Next() - from);
    // Slots count from the first appended scan, not from run index 0, so base_ comes off first.
    const int64_t start = (from - base_) % capacity_;
    const std::span<const int16_t> all(ring.data(), ring.size());
    const int64_t first_part = std::min(count, capacity_ - start);
    return {all.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(first_part)),
            all.subspan(0, static_cast<std::size_t>(count - first_part))};
}

}  // namespace korvex::scope
