/* SPDX-License-Identifier: MIT */
// Trigger detection: whether the scan just stored fires the run's trigger.
#pragma once

#include "core/unit_table.h"

namespace korvex {

// Width of the arming band of the edge modes, in codes.
inline constexpr int TRIGGER_HYSTERESIS = 20;

// Whether a trigger mode watches a list position's code (modes 4 to 7).
// Only then is trigger_channel validated, so only then may it index anything.
constexpr bool Trigger_Mode_Watches_Code(int mode) {
    return mode >= TRIGGER_RISING && mode <= TRIGGER_BELOW;
}

// Called by the worker once per stored scan, with io_lock held, after the
// scan's codes are in the rings, external_bit is set from it and write_pos
// and unread_count are advanced; only while the trigger has not fired and
// more than pretrigger_count scans are unread. May change only
// trigger_state (the edge modes arm once per run: -1 not armed).
bool Trigger_Check(UnitSlot& slot) REQUIRES(slot.io_lock);

}  // namespace korvex
