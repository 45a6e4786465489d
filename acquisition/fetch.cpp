// SPDX-License-Identifier: MIT
// Status, fetching, stopping and the software trigger.
//
// The fetch and the status read test `prepared` again under io_lock: a
// release on another thread frees the rings under that lock, so neither
// ever reads freed rings. If io_lock cannot be had within
// IO_LOCK_TIMEOUT_MS (only possible while the unit's transfers hang) both
// answer STATUS_BUSY and write nothing.
#include <algorithm>
#include <cstring>

#include "core/export_guard.h"
#include "core/unit_exchange.h"

namespace korvex {
namespace {

// Answers from the slot alone and sends nothing to the unit. A slot that is not prepared reads as
// stopped, with no overflow and a count of 0, and needs no lock.
StatusCode Status_Read(std::int16_t unit_id, std::uint8_t* state, std::uint8_t* overflow,
                       std::int32_t* count) {
    UnitSlot* slot = Slot_Open_Find(unit_id);
    if (slot == nullptr) return STATUS_NOT_OPEN;
    if (state == nullptr || overflow == nullptr || count == nullptr) return STATUS_BAD_PARAMETER;
    std::uint8_t s = SAMPLING_STOPPED, o = 0;
    std::int32_t c = 0;
    if (slot->prepared.load() != 0) {
        if (!slot->io_lock.Acquire_Bounded()) return STATUS_BUSY;
        // Acquire_Bounded has already taken io_lock, so the guard adopts it and only has to give
        // it back when the scope ends.
        IoLockHeld held(slot->io_lock, std::adopt_lock);
        if (slot->prepared.load() != 0) {
            if (slot->running.load() == 0) {
                // A stopped run still reports its unread scans, so a caller can fetch what is left
                // after the end.
                c = slot->unread_count;
            } else if (!slot->triggered) {
                // Until the trigger comes the count stays 0, as in Slot_Look, whatever
                // unread_count holds.
                s = SAMPLING_WAITING;
            } else {
                s = SAMPLING_TRIGGERED;
                c = slot->unread_count;
            }
            o = slot->overflow.load() != 0 ? 1 : 0;
        }
    }
    *state = s;
    *overflow = o;
    *count = c;
    return STATUS_OK;
}

// Takes up to *count scans out of the rings and puts the number delivered back into *count. Asking
// for more than is unread is no error: the call delivers what there is, possibly 0, and returns
// STATUS_OK.
StatusCode Memory_Read(std::int16_t unit_id, std::int16_t* codes, std::int32_t* count) {
    UnitSlot* slot = Slot_Open_Find(unit_id);
    if (slot == nullptr) return STATUS_NOT_OPEN;
    if (count == nullptr) return STATUS_BAD_PARAMETER;
    if (slot->prepared.load() == 0) return STATUS_NOT_PREPARED;
    const std::int32_t requested = *count;
    if (requested > 0 && codes == nullptr) return STATUS_BAD_PARAMETER;
    if (!slot->io_lock.Acquire_Bounded()) return STATUS_BUSY;
    std::int32_t n = 0;
    {
        IoLockHeld held(slot->io_lock, std::adopt_lock);
        if (slot->prepared.load() == 0) return STATUS_NOT_PREPARED;
        // A negative request delivers nothing.
        n = std::max<std::int32_t>(0, std::min(requested, slot->unread_count));
        if (n > 0) {
            const std::int32_t length = slot->settings.sample_count;
            // The rings wrap, so a fetch may need two copies. With length 1000, read_pos 900 and n
            // 300, first is 100: 100 samples come from the ring's end, then 200 from its start,
            // and read_pos goes from 1200 back to 200.
            const std::int32_t first = std::min(n, length - slot->read_pos);
            for (int k = 0; k < slot->settings.channel_count; ++k) {
                // Blocks are spaced by the number requested, not the number delivered. With 100
                // requested and 60 delivered, position 1 still starts at codes[100], and
                // codes[60..99] are left untouched.
                std::int16_t* block =
                    codes + static_cast<std::size_t>(k) * static_cast<std::size_t>(requested);
                const std::int16_t* ring = slot->channel_buffer[k];
                std::memcpy(block, ring + slot->read_pos, sizeof(std::int16_t) * first);
                std::memcpy(block + first, ring, sizeof(std::int16_t) * (n - first));
            }
            slot->read_pos += n;
            if (slot->read_pos >= length) slot->read_pos -= length;
            slot->unread_count -= n;
        }
    }
    *count = n;
    return STATUS_OK;
}

// Clears the run flag but frees no rings, so unread scans stay fetchable. The stop command goes
// out even when the slot is not prepared, and the exchange's result is the answer.
StatusCode Sampling_Stop(std::int16_t unit_id) {
    UnitSlot* slot = Slot_Open_Find(unit_id);
    if (slot == nullptr) return STATUS_NOT_OPEN;
    if (slot->prepared.load() != 0) {
        // The flag is cleared before the signal moves, so a waiter woken by it finds the run no
        // longer running.
        slot->running.store(0);
        slot->scans_signal.Notify();
    }
    std::uint8_t message[1] = {CMD_SAMPLING_STOP};
    return Unit_Exchange(*slot, message, sizeof message, message, sizeof message);
}

// Only raises a flag in the slot: STATUS_OK means the request was noted, not that a run has
// triggered.
StatusCode Sampling_Trigger(std::int16_t unit_id) {
    UnitSlot* slot = Slot_Open_Find(unit_id);
    if (slot == nullptr) return STATUS_NOT_OPEN;
    slot->soft_trigger.store(1);
    return STATUS_OK;
}

}  // namespace
}  // namespace korvex

extern "C" KORVEX_API uint16_t Korvex_Status_Read(int16_t unit_id, uint8_t* state,
                                                  uint8_t* overflow, int32_t* count) {
    return korvex::Export_Guard(
        [&] { return korvex::Status_Read(unit_id, state, overflow, count); });
}

extern "C" KORVEX_API uint16_t Korvex_Memory_Read(int16_t unit_id, int16_t* codes, int32_t* count) {
    return korvex::Export_Guard([&] { return korvex::Memory_Read(unit_id, codes, count); });
}

extern "C" KORVEX_API uint16_t Korvex_Sampling_Stop(int16_t unit_id) {
    return korvex::Export_Guard([&] { return korvex::Sampling_Stop(unit_id); });
}

extern "C" KORVEX_API uint16_t Korvex_Sampling_Trigger(int16_t unit_id) {
    return korvex::Export_Guard([&] { return korvex::Sampling_Trigger(unit_id); });
}
