// SPDX-License-Identifier: MIT
// Korvex_Scans_Wait: sleeps on the slot's scans signal and looks at the slot
// each time it moves. The look takes io_lock, as the status read does, so
// the count belongs to one consistent moment; nothing is sent to the unit.
#include <chrono>
#include <mutex>

#include "core/export_guard.h"
#include "core/unit_table.h"

namespace korvex {
namespace {

using Clock = std::chrono::steady_clock;

// What the waiter sees of the slot at one moment.
struct WaitView {
    StatusCode status = STATUS_OK;  // NOT_OPEN, NOT_PREPARED, BUSY, or OK: look at the rest
    bool ended = false;             // running clear and the worker has ended
    std::int32_t ready = 0;         // scans ready to fetch, as the status read counts them
};

bool Worker_Ended(WorkerHandle& worker) {
    std::lock_guard<std::mutex> lock(worker.mutex);
    return worker.ended;
}

// A waiter registered with the slot's signal for as long as it waits.
struct WaiterMark {
    WaiterMark(ScansSignal& signal, std::uint32_t min_scans)
        : signal(signal), seen(signal.Wait_Begin(min_scans)) {}
    ~WaiterMark() { signal.Wait_End(); }
    WaiterMark(const WaiterMark&) = delete;
    WaiterMark& operator=(const WaiterMark&) = delete;
    ScansSignal& signal;
    std::uint64_t seen;
};

WaitView Slot_Look(UnitSlot& slot) {
    WaitView view;
    if (slot.prepared.load() != 0) {
        if (!slot.io_lock.Acquire_Bounded()) {
            view.status = STATUS_BUSY;
            return view;
        }
        IoLockHeld held(slot.io_lock, std::adopt_lock);
        if (slot.prepared.load() != 0) {
            const bool running = slot.running.load() != 0;
            view.ready = running && !slot.triggered ? 0 : slot.unread_count;
            view.ended = !running;
        } else {
            view.status = STATUS_NOT_PREPARED;
        }
    } else {
        view.status = STATUS_NOT_PREPARED;
    }
    // Read after the state, so an end that a release or a close caused is
    // never taken for the run's own end: each marks itself before it clears
    // `running`.
    if (view.ended) view.ended = Worker_Ended(slot.worker);
    if (slot.closing.load() != 0 || slot.is_open.load() == 0) view.status = STATUS_NOT_OPEN;
    if (view.status == STATUS_OK && slot.releasing.load() != 0) view.status = STATUS_NOT_PREPARED;
    return view;
}

StatusCode Scans_Wait(std::int32_t unit_id, std::uint32_t min_scans, std::uint32_t timeout_ms,
                      std::uint32_t* count) {
    if (unit_id < 0 || unit_id >= MAX_UNITS) return STATUS_NOT_OPEN;
    UnitSlot* found = Slot_Open_Find(static_cast<std::int16_t>(unit_id));
    if (found == nullptr) return STATUS_NOT_OPEN;
    UnitSlot& slot = *found;
    if (count == nullptr) return STATUS_BAD_PARAMETER;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const WaiterMark waiter(slot.scans_signal, min_scans);
    std::uint64_t seen = waiter.seen;
    for (;;) {
        const WaitView view = Slot_Look(slot);
        if (view.status != STATUS_OK) return view.status;
        StatusCode answer = STATUS_OK;
        if (view.ended) {
            answer = STATUS_ENDED;
        } else if (static_cast<std::uint32_t>(view.ready) >= min_scans) {
            answer = STATUS_OK;
        } else if (Clock::now() >= deadline) {
            answer = STATUS_TIMED_OUT;
        } else {
            seen = slot.scans_signal.Wait_Until(seen, deadline);
            continue;
        }
        *count = static_cast<std::uint32_t>(view.ready);
        return answer;
    }
}

}  // namespace
}  // namespace korvex

extern "C" KORVEX_API int32_t Korvex_Scans_Wait(int32_t unit_id, uint32_t min_scans,
                                                uint32_t timeout_ms, uint32_t* count) {
    return korvex::Export_Guard(
        [&] { return korvex::Scans_Wait(unit_id, min_scans, timeout_ms, count); });
}
