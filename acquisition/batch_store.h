/* SPDX-License-Identifier: MIT */
// The worker's batch: whole scans of raw words into the rings, with the
// trigger, the pre-trigger history and completion.
#pragma once

#include <cstdint>

#include "core/unit_table.h"

namespace korvex {

// Stores `scans` whole scans of raw big-endian words into the rings, as if
// scan by scan:
// - every scan is converted (Code_Convert with its position's range) and
//   stored at write_pos; before the trigger full rings give up their oldest
//   scan to each new one;
// - before the trigger, a scan stored while more than pretrigger_count scans
//   are unread is examined (Trigger_Check's rules); when it fires, the
//   triggering scan and the pretrigger_count scans before it become the
//   unread range, so the triggering scan is fetched at index
//   pretrigger_count;
// - the run completes (`running` cleared, the rest of the batch dropped) as
//   soon as sample_count scans are unread after the trigger: on the
//   triggering scan itself when pretrigger_count + 1 == sample_count, so
//   that it is never given up to a later scan.
// Works a chunk at a time: each chunk is converted into runs per list
// position, searched for the trigger as a whole, and copied into the rings
// with at most two copies per position. Caller holds io_lock. Returns the
// number of scans stored.
std::int32_t Batch_Store(UnitSlot& slot, const std::uint8_t* raw, std::int32_t scans)
    REQUIRES(slot.io_lock);

}  // namespace korvex
