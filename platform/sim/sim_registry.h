/* SPDX-License-Identifier: MIT */
// The set of simulated units behind the in-process backend, in creation
// order, and the bus timing they share. One registry per process, made at
// first use with the default setup (two units, IDs 0 and 1) and never
// destroyed, so that process exit with units open or a worker thread still
// in a transfer touches nothing that has been torn down.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sim/bus_timing.h"
#include "platform/sim/sim_unit.h"
#include "simulator/shared_line.h"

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

    // Shared line 1 to LINES (null for any other number). A reset or a
    // removal of every unit makes new lines: no edge, no rate, trigger low.
    static constexpr std::int32_t LINES = 8;
    std::shared_ptr<SharedLine> Line(std::int32_t number);

    BusTiming& Bus() { return bus_; }

private:
    Registry();
    void Defaults_Add();
    void Lines_Renew();

    std::mutex mutex_;                             // taken before a unit's own lock, never after it
    std::vector<std::shared_ptr<SimUnit>> units_;  // index = handle
    std::array<std::shared_ptr<SharedLine>, LINES> lines_;
    BusTiming bus_;
};

}  // namespace korvex::sim
