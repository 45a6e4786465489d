// SPDX-License-Identifier: MIT
#include "scope_capture.h"

#include <algorithm>
#include <cmath>

namespace korvex::scope {
namespace {

// Edges waiting for the rest of their window: at most this many (a noisy
// level may fire on every few scans); the oldest go first.
constexpr std::size_t PENDING_MAX = 4096;
constexpr std::size_t BREAKS_MAX = 1024;

struct SweepRow {
    Sweep sweep;
    const char* name;
};
// Both lookups read this table, so a sweep without a row would be named "auto" and could not be
// chosen by name.
constexpr SweepRow SWEEPS[] = {{Sweep::Auto, "auto"},
                               {Sweep::Normal, "normal"},
                               {Sweep::Single, "single"},
                               {Sweep::Roll, "roll"}};

}  // namespace

const char* Sweep_Name(Sweep sweep) {
    for (const SweepRow& row : SWEEPS) {
        if (row.sweep == sweep) return row.name;
    }
    return "auto";
}

std::optional<Sweep> Sweep_From_Name(const std::string& name) {
    for (const SweepRow& row : SWEEPS) {
        if (name == row.name) return row.sweep;
    }
    return std::nullopt;
}

const char* Edge_Name(Edge edge) { return edge == Edge::Rising ? "rising" : "falling"; }

// Matches whole names exactly; anything else, "software" among them, gives no edge, and the caller
// decides what that means.
std::optional<Edge> Edge_From_Name(const std::string& name) {
    if (name == "rising") return Edge::Rising;
    if (name == "falling") return Edge::Falling;
    return std::nullopt;
}

// The history holds two windows and a scan: a window that completes within
// a slice of at most a window is still all there after it.
ScopeCapture::ScopeCapture(int positions, int64_t window, int64_t first_scan,
                           const ViewSettings& view)
    : window_(std::max<int64_t>(window, 1)),
      history_(positions, 2 * window_ + 1, first_scan),
      view_(view),
      finder_(view.edge, view.level, view.holdoff_scans),
      search_from_(first_scan),
      roll_origin_(first_scan) {}

// Held to window_ - 1 so that the triggering scan itself lies in the window: of 1000 scans, a
// share of 0.5 gives 500 and 1.0 gives 999.
int64_t ScopeCapture::Pre_Scans() const {
    const double pre = std::clamp(view_.pre, 0.0, 1.0);
    return std::clamp<int64_t>(std::llround(pre * static_cast<double>(window_)), 0, window_ - 1);
}

// A position outside the list finds no edges, which also keeps Edges_Find() from asking for a
// trace that is not there.
bool ScopeCapture::Searching() const {
    if (view_.sweep == Sweep::Roll) return false;
    if (view_.sweep == Sweep::Single && !armed_) return false;
    return view_.position >= 0 && view_.position < Positions();
}

// The order matters: the shown window is saved before store() can overwrite it, edges are sought
// in the scans just stored, and windows are completed last, so that an edge's window may complete
// within its own slice. With a window of 1000, 2500 scans go in as 1000, 1000 and 500.
template <typename Store>
void ScopeCapture::Slices_Take(int64_t count, Store store) {
    for (int64_t offset = 0; offset < count;) {
        const int64_t n = std::min(count - offset, window_);
        Shown_Keep(n);
        store(offset, n);
        Edges_Find(Next() - n, n);
        Windows_Complete();
        offset += n;
    }
}

void ScopeCapture::Append(const int16_t* planar, int64_t stride, int64_t count) {
    Slices_Take(count,
                [&](int64_t offset, int64_t n) { history_.Append(planar + offset, stride, n); });
}

void ScopeCapture::Append_Interleaved(const int16_t* scans, int64_t count) {
    Slices_Take(count, [&](int64_t offset, int64_t n) {
        history_.Append_Interleaved(scans + offset * Positions(), n);
    });
}

// Pending triggers stay, so a window may span the gap, and Breaks() then reports it. Two calls
// with no scan between them record one gap.
void ScopeCapture::Break() {
    finder_.Reset();
    if (breaks_.empty() || breaks_.back() != Next()) breaks_.push_back(Next());
    if (breaks_.size() > BREAKS_MAX) breaks_.pop_front();
}

void ScopeCapture::View_Set(const ViewSettings& view) {
    view_ = view;
    finder_ = EdgeFinder(view.edge, view.level, view.holdoff_scans);
    pending_.clear();
    trigger_.reset();
    kept_first_ = -1;
    // Scans from before the change do not count towards a new window: at Next() 8000, with 500
    // scans wanted before the trigger, the first trigger taken is at 8500 or later.
    search_from_ = Next();
    armed_ = true;
}

void ScopeCapture::Arm() {
    armed_ = true;
    pending_.clear();
    trigger_.reset();
    kept_first_ = -1;
    finder_.Reset();
    search_from_ = Next();
}

// The shown triggered window is copied out just before the history would
// drop its first scan; until then it is read where it is.
void ScopeCapture::Shown_Keep(int64_t incoming) {
    if (!trigger_) return;
    const int64_t first = *trigger_ - Pre_Scans();
    if (kept_first_ == first) return;
    // Once the incoming scans are in, the history begins at this index. With a capacity of 2001,
    // Next() at 5000 and 1000 scans to come, that is 3999: a window starting there is still read
    // in place, one starting at 3998 is copied.
    if (first >= Next() + incoming - history_.Capacity()) return;
    kept_.assign(static_cast<std::size_t>(Positions()), {});
    for (int k = 0; k < Positions(); ++k) {
        const auto [a, b] = history_.Pieces(k, first, window_);
        kept_[static_cast<std::size_t>(k)].assign(a.begin(), a.end());
        kept_[static_cast<std::size_t>(k)].insert(kept_[static_cast<std::size_t>(k)].end(),
                                                  b.begin(), b.end());
    }
    kept_first_ = first;
}

void ScopeCapture::Edges_Find(int64_t from, int64_t count) {
    if (!Searching()) return;
    std::vector<int64_t> fires;
    const auto [a, b] = history_.Pieces(view_.position, from, count);
    finder_.Find(a, from, &fires);
    // The second part follows on from the first, so its run index does too, and the one finder
    // gets the scans in order.
    finder_.Find(b, from + static_cast<int64_t>(a.size()), &fires);
    const int64_t pre = Pre_Scans();
    for (const int64_t fire : fires) {
        // A window needs its scans before the trigger: none from before
        // the search began, nor older than the history holds.
        if (fire - pre < std::max(search_from_, history_.First())) continue;
        pending_.push_back(fire);
        if (pending_.size() > PENDING_MAX) pending_.pop_front();
    }
}

void ScopeCapture::Windows_Complete() {
    const int64_t pre = Pre_Scans();
    // Next() is one past the newest scan: with 500 scans before the trigger in a window of 1000, a
    // trigger at 5000 has its last scan at 5499 and completes once Next() is 5500. Outside single,
    // when several complete at once the last is shown and each counts as a capture.
    while (!pending_.empty() && pending_.front() - pre + window_ <= Next()) {
        const int64_t fire = pending_.front();
        pending_.pop_front();
        if (view_.sweep == Sweep::Single && !armed_) continue;
        trigger_ = fire;
        trigger_at_ = fire - pre + window_;
        kept_first_ = -1;  // the new window is all in the history
        ++captures_;
        if (view_.sweep == Sweep::Single) {
            // Disarming stops the search, and the triggers still waiting are dropped so that none
            // replaces this window.
            armed_ = false;
            pending_.clear();
        }
    }
}

ShownWindow ScopeCapture::Shown() const {
    ShownWindow shown;
    const int64_t latest = std::min(window_, history_.Held());
    // With a window of 1000 that ended at 5500, auto shows it up to Next() 6500 and runs free from
    // 6501.
    const bool fresh = trigger_ && (view_.sweep != Sweep::Auto || Next() - trigger_at_ <= window_);
    if (view_.sweep != Sweep::Roll && fresh) {
        shown.first = *trigger_ - Pre_Scans();
        shown.length = window_;
        shown.origin = *trigger_;
        shown.triggered = true;
    } else if (view_.sweep == Sweep::Roll || view_.sweep == Sweep::Auto) {
        shown.first = Next() - latest;
        shown.length = latest;
        // Roll keeps a fixed origin, so its time runs on; auto puts x = 0 where a trigger would
        // sit in a full window, even while fewer scans have come.
        shown.origin = view_.sweep == Sweep::Roll ? roll_origin_ : Next() - window_ + Pre_Scans();
    }
    return shown;
}

const char* ScopeCapture::State() const {
    switch (view_.sweep) {
        case Sweep::Roll: return "roll";
        case Sweep::Single: return armed_ ? "armed" : "held";
        case Sweep::Normal: return trigger_ ? "triggered" : "armed";
        case Sweep::Auto: return Shown().triggered ? "triggered" : "auto";
    }
    return "roll";
}

std::pair<std::span<const int16_t>, std::span<const int16_t>> ScopeCapture::Pieces(
    int position) const {
    const ShownWindow shown = Shown();
    // The copy serves only the window it was made from; free-running frames read the history even
    // while a copy is held.
    if (shown.triggered && kept_first_ == shown.first) {
        const std::vector<int16_t>& kept = kept_.at(static_cast<std::size_t>(position));
        return {std::span<const int16_t>(kept), {}};
    }
    return history_.Pieces(position, shown.first, shown.length);
}

std::vector<int64_t> ScopeCapture::Breaks() const {
    const ShownWindow shown = Shown();
    std::vector<int64_t> out;
    for (const int64_t at : breaks_) {
        // A gap right before the first scan breaks nothing within the window, so the first index
        // is left out.
        if (at > shown.first && at < shown.first + shown.length) out.push_back(at);
    }
    return out;
}

}  // namespace korvex::scope
