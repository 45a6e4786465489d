/* SPDX-License-Identifier: MIT */
// The scope's sweep: what window of scans the page shows, chosen as a bench
// scope chooses it, from scans that arrive without a pause. The unit's
// acquisition runs on between triggers; the edges are found here, on any
// list position (edge_finder.h), so re-arming restarts nothing.
//
//   auto    the latest triggered window; after a window's time without a
//           trigger, the latest scans, untriggered (free-running)
//   normal  the latest triggered window, held until the next
//   single  the first triggered window after arming, held until re-armed
//   roll    the latest scans as a strip chart, timed from the run's start
//
// A triggered window puts its triggering scan `pre` of the way in (the
// horizontal position): x = 0 at that scan in every frame. A window is shown
// once all its scans have come, so a frame never holds half a window.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "edge_finder.h"
#include "trace_history.h"

namespace korvex::scope {

enum class Sweep { Auto, Normal, Single, Roll };
const char* Sweep_Name(Sweep sweep);
std::optional<Sweep> Sweep_From_Name(const std::string& name);
const char* Edge_Name(Edge edge);
std::optional<Edge> Edge_From_Name(const std::string& name);

struct ViewSettings {
    Sweep sweep = Sweep::Auto;
    Edge edge = Edge::Rising;
    int level = 2048;  // code
    int position = 0;  // list position watched
    int64_t holdoff_scans = 0;
    double pre = 0.5;  // share of the window before the trigger, 0 to 1
};

// The window a frame shows.
struct ShownWindow {
    int64_t first = 0;       // run index of its first scan
    int64_t length = 0;      // scans in it (0: nothing to show yet)
    int64_t origin = 0;      // run index at x = 0
    bool triggered = false;  // origin is a triggering scan
};

class ScopeCapture {
public:
    // `window`: scans a frame shows; `first_scan`: the run index of the first
    // scan to come.
    ScopeCapture(int positions, int64_t window, int64_t first_scan, const ViewSettings& view);

    // Scans in the library's planar layout (position k at k * stride), or
    // scan after scan (a stream's blocks).
    void Append(const int16_t* planar, int64_t stride, int64_t count);
    void Append_Interleaved(const int16_t* scans, int64_t count);
    // Scans were lost before the next to come: the traces break there, and
    // no edge is found across the gap.
    void Break();

    // A new trigger or sweep: the search starts afresh, from the next scan;
    // single arms. The scans held so far stay.
    void View_Set(const ViewSettings& view);
    const ViewSettings& View() const { return view_; }
    void Arm();  // single: capture again

    int Positions() const { return history_.Positions(); }
    int64_t Window() const { return window_; }
    int64_t Next() const { return history_.Next(); }
    int64_t Captures() const { return captures_; }  // triggered windows taken so far
    // "roll", "auto" (free-running), "armed" (waiting for the trigger),
    // "triggered" (showing a triggered window), "held" (single, captured).
    const char* State() const;
    void Roll_Origin_Set(int64_t origin) { roll_origin_ = origin; }

    ShownWindow Shown() const;
    // Position k's scans of the shown window, in up to two parts.
    std::pair<std::span<const int16_t>, std::span<const int16_t>> Pieces(int position) const;
    // Run indices, within the shown window, of the first scan after each gap.
    std::vector<int64_t> Breaks() const;

private:
    // Takes `count` scans in slices of at most a window, `store(offset, n)`
    // appending each to the history.
    template <typename Store>
    void Slices_Take(int64_t count, Store store);
    void Shown_Keep(int64_t incoming);
    void Edges_Find(int64_t from, int64_t count);
    void Windows_Complete();
    bool Searching() const;
    int64_t Pre_Scans() const;

    int64_t window_;
    TraceHistory history_;
    ViewSettings view_;
    EdgeFinder finder_;
    std::deque<int64_t> pending_;     // triggering scans whose window has not all come
    std::optional<int64_t> trigger_;  // the shown triggered window's triggering scan
    int64_t trigger_at_ = 0;          // run index just past its window
    int64_t search_from_ = 0;         // run index the search (re)started at
    bool armed_ = true;               // single: not yet captured
    int64_t captures_ = 0;
    int64_t roll_origin_ = 0;
    // The shown window's copy, once the history is about to drop it.
    std::vector<std::vector<int16_t>> kept_;
    int64_t kept_first_ = -1;
    std::deque<int64_t> breaks_;
};

}  // namespace korvex::scope
