// The acquisition worker and the sample-memory messages it exchanges.
//
// CMD_FIFO_STATUS: request 60; reply 4 bytes:
//   0  status, bit 4 (0x10) set when the sample memory overflowed
//   1  bits 1..0: backlog bits 17..16 (words waiting)
//   2  backlog bits 15..8
//   3  backlog bits 7..0
// CMD_FIFO_READ: request A0, n bits 17..16 (in bits 1..0), n bits 15..8,
//   n bits 7..0; reply 2n bytes: n words, oldest first, high byte first.
//   Bit 15 of a scan's first word is the unit's external trigger bit.
#pragma once

#include <cstdint>

#include "core/status.h"
#include "core/unit_exchange.h"
#include "core/unit_table.h"

namespace korvex {

struct FifoStatus {
    std::uint8_t status = 0;
    std::int32_t backlog = 0;  // words, 0..262143
};

// One status poll. STATUS_OK with a whole 4-byte reply; anything else (a
// failed transfer, a short reply) is STATUS_TRANSFER_FAILED.
StatusCode Fifo_Status_Read(UnitSlot& slot, FifoStatus* result, ExchangeDetail* detail);

// Reads `words` (1..200000) words into `destination`. STATUS_NOT_OPEN (nothing
// sent), STATUS_TRANSFER_FAILED or STATUS_OK; detail->reply_bytes tells how
// many bytes really came.
StatusCode Fifo_Data_Read(std::int16_t unit_id, std::int32_t words, std::uint8_t* destination,
                          ExchangeDetail* detail);

// Stores `scans` whole scans of raw big-endian words into the rings: the
// full-ring rule, the trigger test until it fires (keeping pretrigger_count
// scans of history), and completion once sample_count scans are unread
// (`running` cleared, the rest of the batch dropped). Caller holds io_lock.
// Returns the number of scans stored.
std::int32_t Batch_Store(UnitSlot& slot, const std::uint8_t* raw, std::int32_t scans)
    REQUIRES(slot.io_lock);

// The thread routine: passes of poll, pacing sleep, read of whole scans and
// a locked batch, until it finds `running` clear at the end of a pass.
void Sampling_Worker(UnitSlot* slot);

}  // namespace korvex
