/* SPDX-License-Identifier: MIT */
// The command exchange: one request to EP_OUT, one reply from EP_IN. Every
// command (core/command_bytes.h) goes through Unit_Exchange under io_lock,
// except CMD_CAL_READ during the open and CMD_IDENTIFY on the probe's own
// handle, which use Transfer_Pair.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/command_bytes.h"
#include "core/status.h"
#include "core/unit_table.h"
#include "platform/platform.h"

namespace korvex {

// Every transfer is bounded, so that a unit that stops answering cannot hang
// an export, the worker or a close: 1000 ms plus 2 ms per kilobyte, which
// gives the largest read (400000 bytes) 1.8 s, more than four times the
// 0.4 s a full-speed bus (about 1 MB/s of bulk data) needs for it.
inline constexpr std::uint32_t TRANSFER_TIMEOUT_BASE_MS = 1000;
constexpr std::uint32_t Transfer_Timeout_Ms(std::size_t bytes) {
    return TRANSFER_TIMEOUT_BASE_MS + static_cast<std::uint32_t>(bytes / 500);
}

// How long the IN pipe must stay quiet after a failed exchange before the
// unit is used again. The protocol carries no sequence numbers, so a reply
// that comes after its read gave up would be taken by the next exchange as
// its own whenever it has that exchange's length. The unit answers in order
// and has at most that one reply owing. It is given, from the end of the
// pipe reset, the longest transfer timeout of the library (1.8 s, that of
// the largest read): a reply that missed its timeout still has as long again
// as the library ever allows a reply. One later than that is taken as never
// coming. Exchanges that succeed never wait for it, nor do failed ones whose
// reply has been seen to come (see Transfer_Pair). A failed short exchange
// then holds io_lock for less than IO_LOCK_TIMEOUT_MS, so another exchange
// of the unit waiting for the lock meanwhile does not give up on it.
inline constexpr std::uint32_t LATE_REPLY_QUIET_MS =
    Transfer_Timeout_Ms(2 * static_cast<std::size_t>(FIFO_READ_MAX_WORDS));
static_assert(Transfer_Timeout_Ms(1) + platform::IN_PIPE_DRAIN_READ_MS + LATE_REPLY_QUIET_MS <
              static_cast<std::uint32_t>(IO_LOCK_TIMEOUT_MS));

// What an exchange did, beyond its status.
struct ExchangeDetail {
    std::size_t reply_bytes = 0;  // bytes the unit actually sent into `reply`
    // The read completed with fewer bytes than asked: a reply of the wrong
    // length, which fails the exchange like a failed read. Only a caller that
    // accepts short replies (a FIFO read, the calibration block) looks
    // further: with nothing discarded after it, it was the unit's own reply.
    bool reply_short = false;
    // False when the platform cannot tell how many bytes a failed or
    // timed-out read delivered (WinUSB): reply_bytes is then 0, and `reply`
    // may hold any part of what came.
    bool reply_bytes_known = true;
    // After a failed exchange, the IN pipe reset and quiet time that
    // followed it: the reply bytes they threw away (what the unit sent after
    // the read gave up: the rest of this reply, or all of it if it came
    // late), and whether that count is known. It is not known when the
    // platform cannot count, the pipe could not be brought to rest (it may
    // then still hold a stale reply for the next exchange), or bytes were
    // thrown away after a failed write (they follow nothing read).
    std::size_t discarded_bytes = 0;
    bool discarded_known = true;
    bool gone = false;              // the platform reports the device gone
    std::size_t written_bytes = 0;  // bytes the write moved
    // Time spent waiting for the pipe to be quiet (LATE_REPLY_QUIET_MS and
    // the drain after it): the library's own wait, not the unit's.
    std::chrono::steady_clock::duration quiet_wait{};
};

// One write and one read on `usb` without any lock: the probe's exchange on
// its temporary handle and the calibration read of the open. STATUS_OK only
// when both transfers ended OK and the reply has exactly `reply_length`
// bytes; otherwise STATUS_TRANSFER_FAILED. After a failed write no read is
// made. No retry. After a failed exchange (a transfer that did not end OK, or
// a short reply; unless the device is gone) it resets the IN pipe
// (UsbInterface::In_Pipe_Reset) and then, while a late reply may still come
// (nothing of the reply has come, read or drained, though the request may
// have reached the unit; or a short reply had bytes behind it), keeps
// reading the pipe until it has been quiet for LATE_REPLY_QUIET_MS,
// throwing away what comes: so a late reply to this request is never taken
// by the next exchange as its own, a unit sending its replies in order, one
// whose read gave up queued until read. Only then does it return. With the reply's rest thrown
// away, the unit's next sample word after a failed CMD_FIFO_READ is the one after reply_bytes +
// discarded_bytes of that reply; after a short one, bytes discarded show that the short reply was
// not this request's. Every pair is reported to the trace hook (core/trace.h) as unit
// `trace_unit`'s exchange (-1 for a probe's, which belongs to no unit yet).
StatusCode Transfer_Pair(platform::UsbInterface& usb, const std::uint8_t* request,
                         std::size_t request_length, std::uint8_t* reply, std::size_t reply_length,
                         ExchangeDetail* detail = nullptr, std::int16_t trace_unit = -1);

// The locked exchange every other command uses: waits for io_lock (at most
// IO_LOCK_TIMEOUT_MS; a wait that runs out answers STATUS_TRANSFER_FAILED
// with nothing sent), re-tests under the lock that the slot is still open
// (a close may have come between the caller's test and the lock), runs
// Transfer_Pair and releases the lock, so no other exchange on the unit runs
// before the pipe is quiet again. `reply` may be `request`. Bytes of `reply`
// beyond detail->reply_bytes are left as they were.
StatusCode Unit_Exchange(UnitSlot& slot, const std::uint8_t* request, std::size_t request_length,
                         std::uint8_t* reply, std::size_t reply_length,
                         ExchangeDetail* detail = nullptr);

}  // namespace korvex
