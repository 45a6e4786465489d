/* SPDX-License-Identifier: MIT */
// The set of simulated units behind the in-process backend, in creation
// order, and the bus timing they share. One registry per process, made at
// first use with the default setup (two units, IDs 0 and 1) and never
// destroyed, so that process exit with units open or a worker thread still
// in a transfer touches nothing that has been torn down.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sim/bus_timing.h"
#include "platform/sim/sim_unit.h"

namespace korvex::sim {

class Registry {
public:
    static Registry& Get();

    // Unplugs every unit and sets up the default units and bus timing.
    void Reset();
    // Unplugs and forgets every unit; handles count from 0 again.
    void Remove_All();
    // A new plugged unit answering with `id_byte`; returns its handle.
    std::int32_t Add(std::uint8_t id_byte);

    // The unit of this handle (plugged or not), null for an unknown one.
    std::shared_ptr<SimUnit> Find(std::int32_t handle);
    // The plugged units in creation order.
    std::vector<std::shared_ptr<SimUnit>> Plugged();

    BusTiming& Bus() { return bus_; }

private:
    Registry();
    void Defaults_Add();

    std::mutex mutex_;                             // taken before a unit's own lock, never after it
    std::vector<std::shared_ptr<SimUnit>> units_;  // index = handle
    BusTiming bus_;
};

}  // namespace korvex::sim
