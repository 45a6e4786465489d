#include "platform/sim/sim_interface.h"

#include <algorithm>
#include <thread>

#include "platform/sim/sim_registry.h"

namespace korvex::sim {

using platform::TransferResult;
using platform::TransferStatus;

namespace {

// Waits until the bus time is over. A sleep may end early (mingw-w64 cuts
// sleeps to whole milliseconds, so a 125 us latency would not be waited at
// all); the rest is waited out by yielding until the deadline.
void Bus_Wait(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::this_thread::sleep_for(duration);
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

std::chrono::nanoseconds Milliseconds(std::uint32_t ms) {
    return std::chrono::milliseconds(ms);
}

}  // namespace

SimInterface::SimInterface(std::shared_ptr<SimUnit> unit) : unit_(std::move(unit)) {
    std::lock_guard<std::mutex> lock(unit_->mutex);
    ++unit_->handles_open;
}

SimInterface::~SimInterface() {
    std::lock_guard<std::mutex> lock(unit_->mutex);
    --unit_->handles_open;
}

TransferResult SimInterface::In_Pipe_Reset() {
    {
        std::lock_guard<std::mutex> lock(unit_->mutex);
        if (!unit_->plugged) return {TransferStatus::GONE, 0};
        unit_->in_stalled = false;
    }
    Bus_Wait(Registry::Get().Bus().Duration(0));
    return {TransferStatus::OK, 0};
}

TransferResult SimInterface::Bulk_Write(const std::uint8_t* data, std::size_t length,
                                        std::uint32_t timeout_ms) {
    try {
        return Write(data, length, timeout_ms);
    } catch (...) {
        return {TransferStatus::FAILED, 0};
    }
}

TransferResult SimInterface::Bulk_Read(std::uint8_t* data, std::size_t length,
                                       std::uint32_t timeout_ms) {
    try {
        return Read(data, length, timeout_ms);
    } catch (...) {
        return {TransferStatus::FAILED, 0};
    }
}

TransferResult SimInterface::Write(const std::uint8_t* data, std::size_t length,
                                   std::uint32_t timeout_ms) {
    reply_fault_ = {};
    FaultHit hit;
    {
        std::lock_guard<std::mutex> lock(unit_->mutex);
        if (!unit_->plugged) return {TransferStatus::GONE, 0};
        hit = unit_->fault.Match(length > 0 ? data[0] : -1);
    }
    if (hit.kind == FaultKind::UNPLUG) {
        unit_->Unplug();
        return {TransferStatus::GONE, 0};
    }

    const BusTiming& bus = Registry::Get().Bus();
    const std::chrono::nanoseconds timeout = Milliseconds(timeout_ms);
    const std::chrono::nanoseconds cost = bus.Duration(length);
    if (cost > timeout) {
        // The request does not get through in time; the unit sees none of it.
        Bus_Wait(timeout);
        return {TransferStatus::TIMED_OUT, std::min(length, bus.Bytes_Within(timeout))};
    }
    Bus_Wait(cost);
    if (hit.kind == FaultKind::WRITE_FAIL) return {TransferStatus::FAILED, 0};
    if (!unit_->Plugged()) return {TransferStatus::GONE, 0};

    unit_->model.Request_Receive(data, length);
    reply_fault_ = hit;
    if (hit.kind == FaultKind::STALL) {
        std::lock_guard<std::mutex> lock(unit_->mutex);
        unit_->in_stalled = true;
    }
    return {TransferStatus::OK, length};
}

TransferResult SimInterface::Read(std::uint8_t* data, std::size_t length,
                                  std::uint32_t timeout_ms) {
    const FaultHit hit = reply_fault_;
    reply_fault_ = {};
    std::chrono::nanoseconds timeout = Milliseconds(timeout_ms);
    bool stalled = false;
    {
        std::lock_guard<std::mutex> lock(unit_->mutex);
        if (!unit_->plugged) return {TransferStatus::GONE, 0};
        stalled = unit_->in_stalled;
    }
    if (stalled) {
        Reply_Give_Up();
        return {TransferStatus::FAILED, 0};
    }

    const BusTiming& bus = Registry::Get().Bus();
    std::size_t capacity = length;
    switch (hit.kind) {
        case FaultKind::READ_FAIL:
            Reply_Give_Up();
            Bus_Wait(bus.Duration(0));
            return {TransferStatus::FAILED, 0};
        case FaultKind::SILENT:
            Reply_Give_Up();
            return Time_Out(timeout);
        case FaultKind::LATE: {
            const std::chrono::nanoseconds delay = Milliseconds(hit.param);
            if (delay >= timeout) {
                Reply_Give_Up();
                return Time_Out(timeout);
            }
            if (!unit_->Wait_Present(delay)) return {TransferStatus::GONE, 0};
            timeout -= delay;
            break;
        }
        case FaultKind::SHORT:
            capacity = std::min<std::size_t>(capacity, hit.param);
            break;
        default:
            break;
    }

    // A reply longer than the bus carries before the timeout is cut there.
    const std::size_t in_time = bus.Bytes_Within(timeout);
    const UnitModel::Reply reply = unit_->model.Reply_Read(data, std::min(capacity, in_time));
    if (!reply.pending) return Time_Out(timeout);
    if (in_time < capacity && reply.length == in_time) {
        Bus_Wait(timeout);
        return {TransferStatus::TIMED_OUT, reply.length};
    }
    Bus_Wait(bus.Duration(reply.length));
    return {TransferStatus::OK, reply.length};
}

TransferResult SimInterface::Time_Out(std::chrono::nanoseconds timeout) {
    if (!unit_->Wait_Present(timeout)) return {TransferStatus::GONE, 0};
    return {TransferStatus::TIMED_OUT, 0};
}

void SimInterface::Reply_Give_Up() { unit_->model.Reply_Read(nullptr, 0); }

}  // namespace korvex::sim

namespace korvex::platform {

std::vector<InterfaceEntry> Interfaces_Enumerate(std::uint32_t limit) {
    std::vector<InterfaceEntry> entries;
    try {
        for (const auto& unit : sim::Registry::Get().Plugged()) {
            if (entries.size() >= limit) break;
            std::lock_guard<std::mutex> lock(unit->mutex);
            if (!unit->plugged) continue;
            InterfaceEntry entry;
            entry.name_ok = !unit->path_fail;
            if (entry.name_ok) entry.name = unit->name;
            entries.push_back(std::move(entry));
        }
    } catch (...) {
        entries.clear();
    }
    return entries;
}

std::unique_ptr<UsbInterface> Interface_Open(const InterfaceName& name) {
    try {
        for (const auto& unit : sim::Registry::Get().Plugged()) {
            {
                std::lock_guard<std::mutex> lock(unit->mutex);
                if (!unit->plugged || unit->path_fail || unit->name != name) continue;
                if (unit->open_fail_in > 0 && --unit->open_fail_in == 0) return nullptr;
            }
            return std::make_unique<sim::SimInterface>(unit);
        }
    } catch (...) {
    }
    return nullptr;
}

}  // namespace korvex::platform
