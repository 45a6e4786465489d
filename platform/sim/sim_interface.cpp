// SPDX-License-Identifier: MIT
#include "platform/sim/sim_interface.h"

#include <algorithm>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/in_pipe_drain.h"
#include "platform/sim/sim_registry.h"
#include "platform/sim/thread_cpu_clock.h"

namespace korvex::sim {

using platform::TransferResult;
using platform::TransferStatus;

namespace {

// The unit's bulk packets at high speed.
constexpr std::size_t USB_PACKET_BYTES = 512;
// Bus waits shorter than this are not cut short by an unplug.
constexpr std::chrono::nanoseconds SHORT_WAIT = std::chrono::milliseconds(2);

std::chrono::nanoseconds Milliseconds(std::uint32_t ms) { return std::chrono::milliseconds(ms); }

// Surplus bytes (a reply longer than the read) as the platform's USB stack
// takes them. Linux (usbfs, as libusb sees it): a read of whole packets
// completes and leaves the rest in the pipe; any other read is overrun by
// the unit's packet and fails as an overflow, the rest of that packet lost.
// Windows (WinUSB with its default ALLOW_PARTIAL_READS): the read completes
// with what fits and the rest comes with the next read.
bool Surplus_Overflows(std::size_t length) {
#if defined(_WIN32)
    // WinUSB with partial reads off, as the library's backend sets it.
    (void)length;
    return true;
#else
    return length % USB_PACKET_BYTES != 0;
#endif
}

// Charges the CPU time of one transfer on the calling thread to its unit:
// two reads of the thread's clock per transfer, whose cost (a syscall's, a
// microsecond or so) is the unit's too, all of it, so that the caller's
// share does not grow with the number of transfers it makes.
class CpuCharge {
public:
    explicit CpuCharge(SimUnit& unit) : unit_(unit), began_(Thread_Cpu_Ns()) {}
    ~CpuCharge() {
        const std::int64_t spent = Thread_Cpu_Ns() - began_ + Thread_Cpu_Read_Ns();
        unit_.cpu_ns.fetch_add(spent, std::memory_order_relaxed);
    }
    CpuCharge(const CpuCharge&) = delete;
    CpuCharge& operator=(const CpuCharge&) = delete;

private:
    SimUnit& unit_;
    std::int64_t began_;
};

}  // namespace

SimInterface::SimInterface(std::shared_ptr<SimUnit> unit) : unit_(std::move(unit)) {}

SimInterface::~SimInterface() {
    std::lock_guard<std::mutex> lock(unit_->mutex);
    --unit_->handles_open;
}

bool SimInterface::Bus_Wait(std::chrono::nanoseconds duration) {
    const auto now = std::chrono::steady_clock::now();
    const std::optional<BusClock::TimePoint> until = bus_clock_.Transfer(now, duration);
    if (!until) return unit_->Plugged();
    // A short wait is a plain sleep, cheaper than a wait an unplug can end,
    // which the long ones (a timeout, a slow transfer) need.
    if (*until - now < SHORT_WAIT) {
        std::this_thread::sleep_until(*until);
        return unit_->Plugged();
    }
    return unit_->Wait_Present_Until(*until);
}

TransferResult SimInterface::Time_Out(std::chrono::nanoseconds timeout) {
    if (!Bus_Wait(timeout)) return {TransferStatus::GONE, 0};
    return {TransferStatus::TIMED_OUT, 0};
}

TransferResult SimInterface::In_Pipe_Reset() {
    // As on a real bus: the stall is cleared, then the drain reads what the
    // unit has queued until a read of IN_PIPE_DRAIN_READ_MS brings nothing,
    // within the drain's limits; its reads charge their own time.
    std::optional<std::uint32_t> held_late_ms;
    try {
        reply_fault_ = {};
        held_late_ms = std::exchange(held_late_ms_, std::nullopt);
        std::lock_guard<std::mutex> lock(unit_->mutex);
        if (!unit_->plugged) return {TransferStatus::GONE, 0};
        unit_->in_stalled = false;
    } catch (...) {
        return {TransferStatus::FAILED, 0};
    }
    const TransferResult drained = platform::In_Pipe_Drain(*this);
    if (held_late_ms && drained.status != TransferStatus::GONE) {
        // A LATE_QUEUED reply that has not come by the end of the reset
        // comes its delay after it, so that it comes after the reset
        // whatever the reset took.
        const CpuCharge charge(*unit_);
        const auto now = std::chrono::steady_clock::now();
        const auto arrival = unit_->model.Reply_Arrival();
        if (arrival && *arrival > now) unit_->model.Reply_Hold(now + Milliseconds(*held_late_ms));
    }
    return drained;
}

TransferResult SimInterface::Bulk_Write(const std::uint8_t* data, std::size_t length,
                                        std::uint32_t timeout_ms) {
    const CpuCharge charge(*unit_);
    try {
        return Write(data, length, timeout_ms);
    } catch (...) {
        return {TransferStatus::FAILED, 0};
    }
}

TransferResult SimInterface::Bulk_Read(std::uint8_t* data, std::size_t length,
                                       std::uint32_t timeout_ms) {
    const CpuCharge charge(*unit_);
    try {
        return Read(data, length, timeout_ms);
    } catch (...) {
        return {TransferStatus::FAILED, 0};
    }
}

TransferResult SimInterface::Write(const std::uint8_t* data, std::size_t length,
                                   std::uint32_t timeout_ms) {
    reply_fault_ = {};
    held_late_ms_.reset();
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
        if (!Bus_Wait(timeout)) return {TransferStatus::GONE, 0};
        return {TransferStatus::TIMED_OUT, std::min(length, bus.Bytes_Within(timeout))};
    }
    if (!Bus_Wait(cost)) return {TransferStatus::GONE, 0};
    if (hit.kind == FaultKind::WRITE_FAIL) return {TransferStatus::FAILED, 0};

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
    const std::chrono::nanoseconds timeout = Milliseconds(timeout_ms);
    bool stalled = false;
    {
        std::lock_guard<std::mutex> lock(unit_->mutex);
        if (!unit_->plugged) return {TransferStatus::GONE, 0};
        stalled = unit_->in_stalled;
    }
    UnitModel& model = unit_->model;
    const BusTiming& bus = Registry::Get().Bus();
    if (stalled) {
        // A stalled pipe never carries the reply this read would have taken.
        model.Reply_Drop();
        if (!Bus_Wait(bus.Duration(0))) return {TransferStatus::GONE, 0};
        return {TransferStatus::FAILED, 0};
    }

    std::size_t capacity = length;
    bool cut = false;
    std::chrono::nanoseconds delay{0};
    switch (hit.kind) {
        case FaultKind::READ_FAIL:
            model.Reply_Drop();
            if (!Bus_Wait(bus.Duration(0))) return {TransferStatus::GONE, 0};
            return {TransferStatus::FAILED, 0};
        case FaultKind::SILENT: model.Reply_Drop(); return Time_Out(timeout);
        case FaultKind::LATE:
            delay = Milliseconds(hit.param);
            if (delay >= timeout) {
                model.Reply_Drop();
                return Time_Out(timeout);
            }
            break;
        case FaultKind::LATE_QUEUED:
            // Ready only after this read has given up: the next one takes it.
            model.Reply_Hold(std::chrono::steady_clock::now() + timeout + Milliseconds(hit.param));
            held_late_ms_ = hit.param;
            return Time_Out(timeout);
        case FaultKind::SHORT:
            capacity = std::min<std::size_t>(capacity, hit.param);
            cut = true;
            break;
        default: break;
    }

    std::chrono::nanoseconds budget = timeout - delay;
    const auto take = [&] {
        // A reply longer than the bus carries before the timeout is cut
        // there; its rest stays in the pipe.
        const std::size_t asked = std::min(capacity, bus.Bytes_Within(budget));
        return std::pair{asked, cut ? model.Reply_Cut(data, asked) : model.Reply_Read(data, asked)};
    };
    auto [asked, reply] = take();
    if (!reply.pending) {
        // A late reply that arrives within this read's time is taken by it.
        const auto began = std::chrono::steady_clock::now();
        const auto arrival = model.Reply_Arrival();
        if (!arrival || *arrival >= began + budget) return Time_Out(timeout);
        if (!unit_->Wait_Present_Until(*arrival)) return {TransferStatus::GONE, 0};
        budget -= std::chrono::steady_clock::now() - began;
        std::tie(asked, reply) = take();
        if (!reply.pending) return Time_Out(std::max(budget, std::chrono::nanoseconds(0)));
    }
    if (reply.more && asked < capacity) {
        if (!Bus_Wait(budget)) return {TransferStatus::GONE, 0};
        return {TransferStatus::TIMED_OUT, reply.length};
    }
    if (!Bus_Wait(delay + bus.Duration(reply.length))) return {TransferStatus::GONE, 0};
    if (reply.more && Surplus_Overflows(length)) {
        const std::size_t end = reply.offset + reply.length;
        model.Reply_Skip((end + USB_PACKET_BYTES - 1) / USB_PACKET_BYTES * USB_PACKET_BYTES - end);
        return {TransferStatus::FAILED, reply.length};
    }
    return {TransferStatus::OK, reply.length};
}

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
            std::lock_guard<std::mutex> lock(unit->mutex);
            if (!unit->plugged || unit->path_fail || unit->name != name) continue;
            if (unit->open_fail_in > 0 && --unit->open_fail_in == 0) return nullptr;
            // An interface that is open already is refused, as a usbfs claim
            // and a WinUSB open refuse it.
            if (unit->handles_open > 0) return nullptr;
            auto usb = std::make_unique<sim::SimInterface>(unit);
            ++unit->handles_open;
            return usb;
        }
    } catch (...) {
    }
    return nullptr;
}

}  // namespace korvex::platform
