// SPDX-License-Identifier: MIT
// Korvex_Sample_Start.
//
// The whole start runs under the slot's control_lock, so a release or a
// close on another thread never sees `prepared` set while the rings, the
// transfer buffer or the worker are still being made. A previous
// acquisition is released before io_lock is taken: its worker may itself be
// waiting for io_lock to store a last batch, and must be able to end. If it
// does not end within the release's ten waits, the start answers STATUS_BUSY
// and changes nothing; two workers never share a slot.
#include <cstring>
#include <new>
#include <system_error>

#include "acquisition/settings.h"
#include "acquisition/worker.h"
#include "core/acquisition_release.h"
#include "core/export_guard.h"
#include "core/resource_faults.h"

namespace korvex {
namespace {

// Undoes a start after `prepared` was set: frees what was allocated.
StatusCode Start_Undo(UnitSlot& slot, int rings, StatusCode status) {
    Acquisition_Buffers_Free(slot, rings);
    slot.prepared.store(0);
    return status;
}

bool Worker_Launch(UnitSlot& slot) {
    if (Resource_Fault_Hit()) return false;
    {
        std::lock_guard<std::mutex> lock(slot.worker.mutex);
        slot.worker.ended = false;
    }
    try {
        slot.worker.thread = std::thread(Sampling_Worker, &slot);
        return true;
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(slot.worker.mutex);
        slot.worker.ended = true;
        return false;
    }
}

StatusCode Sample_Start(std::int16_t unit_id, const SamplingSettings* caller_settings) {
    UnitSlot* found = Slot_Open_Find(unit_id);
    if (found == nullptr) return STATUS_NOT_OPEN;
    UnitSlot& slot = *found;
    if (caller_settings == nullptr) return STATUS_BAD_PARAMETER;
    // One read of the caller's record: what is validated is what is used.
    SamplingSettings settings;
    std::memcpy(&settings, caller_settings, sizeof settings);
    if (Settings_Validate(settings) != STATUS_OK) return STATUS_BAD_PARAMETER;
    std::uint8_t request[START_REQUEST_BYTES];
    Start_Message_Build(settings, request);

    std::lock_guard<std::mutex> control(slot.control_lock);
    if (slot.is_open.load() != 1) return STATUS_NOT_OPEN;  // closed meanwhile
    if (slot.running.load() != 0) return STATUS_BUSY;
    if (Acquisition_Release(slot, WorkerWait::BOUNDED) != STATUS_OK) return STATUS_BUSY;

    if (!slot.io_lock.Acquire_Bounded()) return STATUS_BUSY;
    {
        IoLockHeld held(slot.io_lock, std::adopt_lock);
        slot.settings = settings;
        slot.unread_count = 0;
        slot.write_pos = 0;
        slot.read_pos = 0;
        slot.triggered = 0;
        slot.overflow.store(0);
        slot.soft_trigger.store(0);
        slot.trigger_state = -1;
        slot.prepared.store(1);
    }

    const std::size_t ring_bytes =
        sizeof(std::int16_t) * static_cast<std::size_t>(settings.sample_count);
    for (int k = 0; k < settings.channel_count; ++k) {
        slot.channel_buffer[k] = static_cast<std::int16_t*>(Acquisition_Allocate(ring_bytes));
        if (slot.channel_buffer[k] == nullptr) return Start_Undo(slot, k, STATUS_NO_MEMORY);
    }
    slot.transfer_buffer = static_cast<std::uint8_t*>(Acquisition_Allocate(TRANSFER_BUFFER_BYTES));
    if (slot.transfer_buffer == nullptr)
        return Start_Undo(slot, settings.channel_count, STATUS_NO_MEMORY);

    std::uint8_t reply[1];
    if (Unit_Exchange(slot, request, sizeof request, reply, sizeof reply) != STATUS_OK)
        return Start_Undo(slot, settings.channel_count, STATUS_TRANSFER_FAILED);

    slot.running.store(1);
    if (!Worker_Launch(slot)) {
        // No worker: nothing runs the acquisition, so it is undone whole. The
        // unit has accepted the start command; the next start or a stop
        // resets its sampling.
        slot.running.store(0);
        return Start_Undo(slot, settings.channel_count, STATUS_NO_MEMORY);
    }
    return STATUS_OK;
}

}  // namespace
}  // namespace korvex

extern "C" KORVEX_API uint16_t Korvex_Sample_Start(int16_t unit_id,
                                                   const SamplingSettings* settings) {
    return korvex::Export_Guard([&] { return korvex::Sample_Start(unit_id, settings); });
}
