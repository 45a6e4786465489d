/* SPDX-License-Identifier: MIT */
// Trigger detection over a run of scans at once: the scan-by-scan rules of
// Trigger_Check (acquisition/trigger.h) applied to a whole chunk of a batch,
// so that the worker finds the triggering scan without a call per scan.
#pragma once

#include <cstdint>

#include "core/unit_table.h"

namespace korvex {

// The scans of one chunk as the search sees them: the watched list
// position's codes (modes 4 to 7; null in the others, which watch none) and
// every scan's external bit, both indexed by scan.
struct ChunkView {
    const std::int16_t* watched = nullptr;
    const std::uint8_t* external = nullptr;
};

// Examines scans first..count-1 in order, exactly as that many calls of
// Trigger_Check would, one per scan: the edge modes arm on the first
// examined code beyond their band (trigger_state, carried from chunk to
// chunk) and fire only on a later one; the software request is read once
// per call. Returns the index of the first scan that fires, or count when
// none does. The caller passes only scans that are examined (more than
// pretrigger_count unread once stored) and calls only before the trigger.
std::int32_t Trigger_Search(UnitSlot& slot, const ChunkView& chunk, std::int32_t first,
                            std::int32_t count);

}  // namespace korvex
