// SPDX-License-Identifier: MIT
#include <algorithm>

#include "scope_source.h"

namespace korvex::scope {

// Builds one frame from the history, or an empty one if there is none yet. Scans per column round
// up so the columns cover the whole window: 5001 scans at width 1000 give 6.
ScopeFrame Frame_Make(const TraceHistory* history, int run, int64_t trigger_index, int columns) {
    ScopeFrame frame;
    frame.run = run;
    frame.trigger_index = trigger_index;
    if (history == nullptr) return frame;
    const int64_t width = std::max<int64_t>(columns, 1);
    frame.window_scans = history->Capacity();
    frame.scans_per_column = (history->Capacity() + width - 1) / width;
    for (int k = 0; k < history->Positions(); ++k) {
        frame.traces.push_back(history->Columns(k, frame.scans_per_column));
    }
    return frame;
}

}  // namespace korvex::scope
