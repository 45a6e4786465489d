/* SPDX-License-Identifier: MIT */
// A clock line and a trigger line that several units share, as one cable
// wires one clock generator and one trigger source to every unit's external
// inputs. The line counts its clock edges from the moment it is made; edge n
// starts scan n - e of a unit on the external clock that was started when e
// edges had passed, so units started before the clock ran see the same edge
// as their scan k. The trigger line is timed in the same edges, so it is high
// on the same scan of every such unit. Thread-safe (one internal mutex, taken
// after a unit's own and never before it).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "simulator/trigger_input.h"

namespace korvex::sim {

class SharedLine {
public:
    using Time = std::chrono::steady_clock::time_point;

    // Where the clock stands: edges so far, and for the newest edge, if the
    // steady rate made it, the nanoseconds since it and the rate's period
    // (both -1 for an edge that a tick made: its scan enters whole).
    struct Edges {
        std::uint64_t count = 0;
        std::int64_t since_ns = -1;
        std::int64_t period_ns = -1;
    };

    // A steady rate in edges per second from `now` (0 stops it); the first
    // edge comes one period after `now`.
    void Rate_Set(Time now, double edges_per_second);
    // `edges` edges at once.
    void Tick(Time now, std::uint64_t edges);
    Edges Edges_At(Time now) const;

    // The trigger line, timed in edges (edge 0 is the first), as
    // TriggerInput has it for a unit's scans.
    void Trigger_Set(const TriggerInput& trigger);
    bool Trigger_High(std::uint64_t edge) const;

private:
    Edges Edges_Locked(Time now) const;

    mutable std::mutex mutex_;
    double rate_ = 0.0;
    Time anchor_{};
    std::uint64_t anchor_edges_ = 0;
    TriggerInput trigger_;
};

}  // namespace korvex::sim
