// SPDX-License-Identifier: MIT
#include <algorithm>

#include "scope_source.h"

namespace korvex::scope {

// Turns what a capture shows into one frame: each list position's scans are decimated into columns
// and measured, and gaps become column numbers; a null capture gives a frame with only its run
// set.
ScopeFrame Frame_Make(const ScopeCapture* capture, int run, int columns) {
    ScopeFrame frame;
    frame.run = run;
    if (capture == nullptr) return frame;
    // Rounded up, so that a window of 1000 in 300 columns takes 4 scans each.
    const int64_t width = (capture->Window() + std::max(columns, 1) - 1) / std::max(columns, 1);
    frame.window_scans = capture->Window();
    frame.scans_per_column = width;
    const ShownWindow shown = capture->Shown();
    frame.triggered = shown.triggered;
    // Column edges at whole widths from the origin: the decimator counts
    // from a scan index made non-negative by whole columns.
    const int64_t lead = std::max<int64_t>(shown.origin - shown.first, 0);
    // The lead rounded up to whole columns: 500 at width 3 gives 501, so `first` is 1 and the
    // origin opens column 167.
    const int64_t shift = (lead + width - 1) / width * width;
    frame.origin_column_scan = shift;
    const int64_t first = shown.first - shown.origin + shift;
    for (int k = 0; k < capture->Positions(); ++k) {
        const auto [a, b] = capture->Pieces(k);
        ColumnDecimator decimator(first, width);
        decimator.Reserve(static_cast<std::size_t>(std::max(columns, 1)) + 2);
        decimator.Add(a);
        decimator.Add(b);
        frame.traces.push_back(decimator.Finish());
        frame.measures.push_back(Trace_Measure(a, b));
    }
    const int64_t first_column = first / width;
    for (const int64_t at : capture->Breaks()) {
        // Counted from the column that holds the first shown scan.
        frame.breaks.push_back((at - shown.origin + shift) / width - first_column);
    }
    return frame;
}

}  // namespace korvex::scope
