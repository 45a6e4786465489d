/* SPDX-License-Identifier: MIT */
// The unit table: 16 slots indexed by unit ID, one UnitSlot per unit. The
// slot owns everything of its unit: the interface handle and io_lock from the
// open to the close, the calibration coefficients, and an acquisition's
// settings copy, rings, transfer buffer and worker from the start to the
// release.
//
// Locks of a slot, in the only order in which they are ever nested:
//   control_lock -> io_lock
// - control_lock serialises the operations that create or destroy an
//   acquisition (start, release, close) on one slot, so that a release never
//   frees or waits for what a concurrent start has not made yet.
// - io_lock serialises exchanges and guards the acquisition indices.
// No path holds the locks of two slots; the worker takes only io_lock.
//
// Two library-wide locks are never held together with any other lock of the
// library:
// - the claims lock (core/slot_claims.h) guards which slot an open or a
//   close is working on and which interfaces the slots hold or the probes
//   use. It is held for moments, never across a transfer or a wait: a claim
//   that must wait lets it go.
// - the enumeration lock (device/interfaces.cpp) is held across the
//   platform's enumeration only, to keep it one at a time; a close never
//   takes it.
// So opens and closes of different units run side by side: a close waits
// only for its own unit (its worker, its exchanges in flight, another close
// of it), never for another unit's open, close or probe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "calibration/coefficients.h"
#include "core/io_lock.h"
#include "core/scans_signal.h"
#include "core/thread_annotations.h"
#include "korvex.h"
#include "platform/platform.h"

namespace korvex {

inline constexpr int MAX_UNITS = 16;
inline constexpr int MAX_POSITIONS = 16;
inline constexpr std::int32_t FIFO_READ_MAX_WORDS = 200000;
inline constexpr std::size_t TRANSFER_BUFFER_BYTES = 2 * FIFO_READ_MAX_WORDS;

// The acquisition worker's thread and its end, which the release waits for
// in steps of 100 ms.
struct WorkerHandle {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = true;  // guarded by mutex
};

struct UnitSlot {
    std::atomic<std::int32_t> is_open{0};
    // The name of the interface the unit is open through is kept with the
    // slot's claim (core/slot_claims.h), under the claims lock.
    // The interface handle (file handle and USB handle in one). Exchanges use
    // it under io_lock; the open and the close set and clear it.
    std::unique_ptr<platform::UsbInterface> usb GUARDED_BY(io_lock);
    std::int16_t unit_id = 0;  // the slot's index, set when the table is made

    // Written only by the open, before the unit can be used (the open holds
    // io_lock while it loads them); read without a lock afterwards by the
    // conversions, which run only while the slot is open. Readers that may
    // overlap a close and a new open of the unit (Korvex_Calibration_Get)
    // read them under io_lock.
    std::int32_t range_offset[RANGE_COUNT] = {};
    double range_gain[RANGE_COUNT] = {};
    std::uint8_t cal_block[CAL_BLOCK_BYTES] = {};
    // 1 when the coefficients were derived from cal_block, 0 for the defaults.
    std::uint8_t cal_from_block = 0;

    IoLock io_lock;
    std::mutex control_lock;

    // Acquisition. settings, channel_buffer and transfer_buffer change only
    // under control_lock while no worker runs.
    SamplingSettings settings{};
    WorkerHandle worker;
    std::int16_t* channel_buffer[MAX_POSITIONS] = {};
    std::uint8_t* transfer_buffer = nullptr;

    std::int32_t unread_count GUARDED_BY(io_lock) = 0;
    std::int32_t write_pos GUARDED_BY(io_lock) = 0;
    std::int32_t read_pos GUARDED_BY(io_lock) = 0;
    std::uint8_t triggered GUARDED_BY(io_lock) = 0;
    std::uint8_t external_bit = 0;    // the worker's own
    std::int16_t trigger_state = -1;  // the worker's own during a run
    std::atomic<std::uint8_t> overflow{0};
    std::atomic<std::uint8_t> running{0};
    std::atomic<std::uint8_t> soft_trigger{0};
    std::atomic<std::uint8_t> prepared{0};

    // Korvex_Scans_Wait: the signal its callers sleep on, and the two
    // operations that end an acquisition under a waiter's feet, which it
    // answers as such however the worker's end and the release interleave.
    ScansSignal scans_signal;
    std::atomic<std::uint8_t> releasing{0};  // a release runs (Memory_Clear, start, close)
    std::atomic<std::uint8_t> closing{0};    // a close runs, until the slot is closed
};

// The slot of a unit ID as the exports other than open and close take it
// (signed): null for IDs outside 0..15, which answer STATUS_NOT_OPEN and
// touch nothing outside the table.
UnitSlot* Slot_Find(std::int16_t unit_id);

// The slot of an ID known to be 0..15.
UnitSlot& Slot_At(int unit_id);

// The open slot of a unit ID, or null when the ID is out of the table or the
// slot is not open.
inline UnitSlot* Slot_Open_Find(std::int16_t unit_id) {
    UnitSlot* slot = Slot_Find(unit_id);
    return slot != nullptr && slot->is_open.load() == 1 ? slot : nullptr;
}

}  // namespace korvex
