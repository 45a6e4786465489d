/* SPDX-License-Identifier: MIT */
// One simulated unit as the in-process backend sees it: the transport-free
// model, plus what lives at the seam: its name in the enumeration, whether
// it is plugged in, the armed fault, the IN pipe's stall and the handles
// open on it. Shared by the registry and every handle open on the unit, so
// a handle outlives a reset or removal of its unit and then answers GONE.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/sim/fault_plan.h"
#include "simulator/unit_model.h"

namespace korvex::sim {

struct SimUnit {
    SimUnit(std::int32_t handle_number, std::uint8_t id_byte);

    const std::int32_t handle;
    UnitModel model;  // thread-safe by itself

    // CPU time (ns) that transfers on the unit's handles have spent in this
    // backend and the model, on the threads that made them, since the unit
    // was added: what a real unit would not cost the caller. Bus time
    // waited out is not in it. Stays 0 without a thread CPU clock.
    std::atomic<std::int64_t> cpu_ns{0};

    // Takes the unit away and wakes every transfer waiting on it.
    void Unplug();
    bool Plugged() const;

    // Waits until `deadline` unless the unit goes away first: false if it
    // did (or had already).
    bool Wait_Present_Until(std::chrono::steady_clock::time_point deadline);

    mutable std::mutex mutex;
    // Guarded by mutex:
    platform::InterfaceName name;
    bool path_fail = false;
    bool plugged = true;
    bool in_stalled = false;
    std::int32_t handles_open = 0;  // 0 or 1: an interface opens once at a time
    std::int32_t open_fail_in = 0;  // opens until one fails; 0: none
    FaultPlan fault;

private:
    std::condition_variable gone_;
};

}  // namespace korvex::sim
