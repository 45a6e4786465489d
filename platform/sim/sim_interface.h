/* SPDX-License-Identifier: MIT */
// A handle open on a simulated unit: the seam's bulk transfers carried out
// against the unit's model, with the unit's armed fault and the bus timing
// applied. The bus time is waited with no lock held, so that units driven
// from different threads run in parallel, and an unplug ends the wait.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/platform.h"
#include "platform/sim/bus_clock.h"
#include "platform/sim/fault_plan.h"
#include "platform/sim/sim_unit.h"

namespace korvex::sim {

class SimInterface final : public platform::UsbInterface {
public:
    // Takes over the unit's one open handle, which the caller has counted
    // in handles_open under the unit's lock; gives it back when destroyed.
    explicit SimInterface(std::shared_ptr<SimUnit> unit);
    ~SimInterface() override;
    SimInterface(const SimInterface&) = delete;
    SimInterface& operator=(const SimInterface&) = delete;

    platform::TransferResult In_Pipe_Reset() override;
    platform::TransferResult Bulk_Write(const std::uint8_t* data, std::size_t length,
                                        std::uint32_t timeout_ms) override;
    platform::TransferResult Bulk_Read(std::uint8_t* data, std::size_t length,
                                       std::uint32_t timeout_ms) override;

private:
    platform::TransferResult Write(const std::uint8_t* data, std::size_t length,
                                   std::uint32_t timeout_ms);
    platform::TransferResult Read(std::uint8_t* data, std::size_t length, std::uint32_t timeout_ms);
    // Takes `duration` of bus time; false if the unit went away meanwhile.
    bool Bus_Wait(std::chrono::nanoseconds duration);
    // Waits out the whole timeout: TIMED_OUT with nothing, or GONE if the
    // unit goes.
    platform::TransferResult Time_Out(std::chrono::nanoseconds timeout);

    std::shared_ptr<SimUnit> unit_;
    BusClock bus_clock_;
    // What the fault of the last request does to its reply.
    FaultHit reply_fault_;
    // The delay of a LATE_QUEUED reply held back since the last reset.
    std::optional<std::uint32_t> held_late_ms_;
};

}  // namespace korvex::sim
