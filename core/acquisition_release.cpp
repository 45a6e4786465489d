// SPDX-License-Identifier: MIT
#include "core/acquisition_release.h"

#include <chrono>

#include "core/export_guard.h"
#include "core/resource_faults.h"

namespace korvex {
namespace {

// Ends a unit's acquisition and gives back its memory. A release clears `running`, waits for the
// worker to report its end, joins it, and only then takes io_lock to free the buffers. `prepared`
// is cleared last, so a release that timed out leaves it set and can be called again.
// Korvex_Memory_Clear enters here with the bounded wait.
constexpr int WORKER_WAITS = 10;
constexpr auto WORKER_WAIT_STEP = std::chrono::milliseconds(100);

bool Worker_Ended_Wait(WorkerHandle& worker, WorkerWait wait) {
    std::unique_lock<std::mutex> lock(worker.mutex);
    if (wait == WorkerWait::UNTIL_ENDED) {
        worker.ended_signal.wait(lock, [&] { return worker.ended; });
        return true;
    }
    for (int i = 0; i < WORKER_WAITS; ++i) {
        // `ended` is tested before each sleep, so a worker that has already ended costs no wait.
        if (worker.ended_signal.wait_for(lock, WORKER_WAIT_STEP, [&] { return worker.ended; }))
            return true;
    }
    return false;
}

}  // namespace

void Acquisition_Buffers_Free(UnitSlot& slot, int count) {
    for (int k = 0; k < count && k < MAX_POSITIONS; ++k) {
        Acquisition_Free(slot.channel_buffer[k]);
        // With the pointers nulled, a second call frees nothing twice.
        slot.channel_buffer[k] = nullptr;
    }
    Acquisition_Free(slot.transfer_buffer);
    slot.transfer_buffer = nullptr;
}

namespace {

// Marks the release for Korvex_Scans_Wait from its first step to its last,
// so that a waiter answers STATUS_NOT_PREPARED whichever of the worker's end
// and the freeing it sees first.
class ReleaseMark {
public:
    explicit ReleaseMark(UnitSlot& slot) : slot_(slot) {
        slot_.releasing.store(1);
        slot_.scans_signal.Notify();
    }
    ~ReleaseMark() {
        slot_.releasing.store(0);
        slot_.scans_signal.Notify();
    }
    ReleaseMark(const ReleaseMark&) = delete;
    ReleaseMark& operator=(const ReleaseMark&) = delete;

private:
    UnitSlot& slot_;
};

}  // namespace

StatusCode Acquisition_Release(UnitSlot& slot, WorkerWait wait) {
    if (slot.prepared.load() == 0) return STATUS_OK;
    // Declared before `held`, so it is destroyed after it: the last notification comes with
    // `prepared` clear and io_lock let go.
    const ReleaseMark mark(slot);
    slot.running.store(0);
    if (!Worker_Ended_Wait(slot.worker, wait)) return STATUS_WORKER_TIMEOUT;
    // Joining a thread that is not joinable would throw.
    if (slot.worker.thread.joinable()) slot.worker.thread.join();
    IoLockHeld held(slot.io_lock);
    Acquisition_Buffers_Free(slot, slot.settings.channel_count);
    slot.unread_count = 0;
    slot.prepared.store(0);
    return STATUS_OK;
}

}  // namespace korvex

extern "C" KORVEX_API uint16_t Korvex_Memory_Clear(int16_t unit_id) {
    return korvex::Export_Guard([&] {
        using namespace korvex;
        UnitSlot* slot = Slot_Open_Find(unit_id);
        if (slot == nullptr) return STATUS_NOT_OPEN;
        // Keeps two releases of one unit from overlapping.
        std::lock_guard<std::mutex> control(slot->control_lock);
        return Acquisition_Release(*slot, WorkerWait::BOUNDED);
    });
}
