/* SPDX-License-Identifier: MIT */
// The scope's own trigger: rising or falling edges through a level, found
// in the stream of one list position's codes by the tool, so that the unit's
// acquisition runs on between triggers and every edge can make a frame.
//
// An edge arms and fires as the library's edge triggers do: a rising edge
// arms on a code below level - EDGE_HYSTERESIS (only on code 0 for levels up
// to the band) and fires on the first later code above the level; falling
// mirrors it about the top code. A code equal to the level never fires.
// After a fire the finder re-arms, and examines nothing for `holdoff` scans
// after the firing scan.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvex::scope {

// The library's arming band, in codes.
constexpr int EDGE_HYSTERESIS = 20;
constexpr int CODE_TOP = 4095;

enum class Edge { Rising, Falling };

class EdgeFinder {
public:
    EdgeFinder(Edge edge, int level, int64_t holdoff_scans);

    // Examines `codes`, the scans from run index `first` on, and appends the
    // run index of every firing scan to `fires`. Successive calls continue
    // one another; a call that does not follow on (its first is not the
    // index after the last call's) starts unarmed, as after Reset.
    void Find(std::span<const int16_t> codes, int64_t first, std::vector<int64_t>* fires);

    // Forgets the arming and the holdoff (after a gap in the scans).
    void Reset();

private:
    Edge edge_;
    int level_;
    int64_t holdoff_;
    int armed_ = -1;           // the arming code, or -1
    int64_t next_ = -1;        // run index the next call should start at
    int64_t quiet_until_ = 0;  // holdoff: nothing examined before this index
};

}  // namespace korvex::scope
