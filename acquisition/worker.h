/* SPDX-License-Identifier: MIT */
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

#include "acquisition/batch_store.h"
#include "core/status.h"
#include "core/unit_exchange.h"
#include "core/unit_table.h"

namespace korvex {

struct FifoStatus {
    std::uint8_t status = 0;
    std::int32_t backlog = 0;  // words, 0..262143
};

// One status poll. STATUS_OK with a whole 4-byte reply; anything else (a
// failed transfer, a short reply) is STATUS_TRANSFER_FAILED, with `detail`
// telling what the pipe's resynchronisation threw away.
StatusCode Fifo_Status_Read(UnitSlot& slot, FifoStatus* result, ExchangeDetail* detail);

// Reads `words` (1..200000) words into `destination`. STATUS_NOT_OPEN (nothing
// sent), STATUS_TRANSFER_FAILED (a short reply included) or STATUS_OK;
// detail->reply_bytes tells how many bytes really came, whatever the status.
StatusCode Fifo_Data_Read(std::int16_t unit_id, std::int32_t words, std::uint8_t* destination,
                          ExchangeDetail* detail);

// The thread routine: passes of poll, pause, read of the backlog and a locked
// batch, until it finds `running` clear at the end of a pass.
//
// Fault paths, in the order the promise "every scan delivered is a real
// scan, whole, in its list position, once" needs them:
// - a read that ends inside a scan (short, or timed out part-way) keeps the
//   words of that scan and completes it with the next read (ScanAssembly);
// - a reply that ended short is stored only when the pipe's
//   resynchronisation after it found nothing behind it; bytes behind it
//   show that it was another exchange's reply (this read's own following
//   it): nothing of it is stored and the run ends with the overflow flag set;
// - what a failed or timed-out read delivered is stored as for a short
//   reply; reply bytes that the resynchronisation of the IN pipe had to
//   discard (the rest of the reply, or all of it when it came late) are lost
//   words: the overflow flag is set and the stream is realigned on the next
//   scan boundary;
// - a failed poll after which more was discarded than a status reply has
//   means another reply, perhaps of sample words, was in the pipe: the run
//   ends with the overflow flag set, as it does when the lock cannot be had
//   to store words already read;
// - where the backend cannot say how many bytes a failed read moved or
//   discarded, the run cannot stay aligned: it ends with the overflow flag
//   set, and everything stored before stays fetchable;
// - a unit that is closed or reported gone ends the run at once; one whose
//   polls fail or time out, or whose reads bring nothing (failed or not),
//   ends it once that has lasted UNIT_LOST_AFTER_MS from the start of the
//   first such transfer, not counting the latest failure's wait for a late
//   reply (LATE_REPLY_QUIET_MS), which is the library's own: so with every
//   transfer bounded the run ends at most UNIT_LOST_AFTER_MS plus one
//   transfer timeout plus that wait after the unit fell silent, and a single
//   failure that is over at once does not end it. A read that brings words
//   shows the unit alive, even when it timed out part-way on a slow link.
void Sampling_Worker(UnitSlot* slot);

// How long transfers of a unit may keep failing before its run ends.
inline constexpr int UNIT_LOST_AFTER_MS = 1000;

}  // namespace korvex
