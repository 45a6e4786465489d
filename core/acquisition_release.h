/* SPDX-License-Identifier: MIT */
// Release of a unit's acquisition resources: end the worker, free the rings
// and the transfer buffer.
#pragma once

#include "core/status.h"
#include "core/unit_table.h"

namespace korvex {

enum class WorkerWait {
    // Up to 10 waits of 100 ms; STATUS_WORKER_TIMEOUT if the worker is still
    // running after them, with nothing freed.
    BOUNDED,
    // Until the worker has ended (the close: the worker ends within one pass
    // once `running` is clear, and every one of its transfers is bounded).
    UNTIL_ENDED,
};

// Caller holds slot.control_lock and not io_lock. Does nothing when
// `prepared` is clear. Clears `running`, waits for the worker, then frees the
// buffers under io_lock (a concurrent fetch tests `prepared` again under it)
// and clears `prepared`. Sends nothing to the unit.
StatusCode Acquisition_Release(UnitSlot& slot, WorkerWait wait);

// Frees rings 0..count-1 and the transfer buffer (null entries are skipped)
// and nulls the pointers. Caller holds control_lock; no worker runs.
void Acquisition_Buffers_Free(UnitSlot& slot, int count);

}  // namespace korvex
