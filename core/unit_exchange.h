/* SPDX-License-Identifier: MIT */
// The command exchange: one request to EP_OUT, one reply from EP_IN. Every
// command (core/command_bytes.h) goes through Unit_Exchange under io_lock,
// except CMD_CAL_READ during the open and CMD_IDENTIFY on the probe's own
// handle, which use Transfer_Pair.
#pragma once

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

// What an exchange did, beyond its status.
struct ExchangeDetail {
    std::size_t reply_bytes = 0;  // bytes the unit actually sent into `reply`
    // False when the platform cannot tell how many bytes a failed or
    // timed-out read delivered (WinUSB): reply_bytes is then 0, and `reply`
    // may hold any part of what came.
    bool reply_bytes_known = true;
    // After a failed or timed-out transfer, the IN pipe reset that followed
    // it: the reply bytes it threw away (what the unit sent after the read
    // gave up, the rest of this reply), and whether that count is known. It
    // is not known when the platform cannot count, the reset failed (the
    // pipe may then still hold a stale reply for the next exchange), or it
    // threw bytes away after a failed write (they follow nothing read).
    std::size_t discarded_bytes = 0;
    bool discarded_known = true;
    bool gone = false;  // the platform reports the device gone
    std::size_t written_bytes = 0;  // bytes the write moved
};

// One write and one read on `usb` without any lock: the probe's exchange on
// its temporary handle and the calibration read of the open. STATUS_OK or
// STATUS_TRANSFER_FAILED; after a failed write no read is made. No retry.
// After a write or read that did not end OK (unless the device is gone) it
// resets the IN pipe (UsbInterface::In_Pipe_Reset), so that a late reply to
// this request is never taken by the next exchange as its own: a unit sends
// its replies in order, and one whose read gave up stays queued until read.
// With the reply's rest thrown away, the unit's next sample word after a
// failed CMD_FIFO_READ is the one after reply_bytes + discarded_bytes of
// that reply, not after reply_bytes as for a short reply that completed.
// Every pair is reported to the trace hook (core/trace.h) as unit
// `trace_unit`'s exchange (-1 for a probe's, which belongs to no unit yet).
StatusCode Transfer_Pair(platform::UsbInterface& usb, const std::uint8_t* request,
                         std::size_t request_length, std::uint8_t* reply,
                         std::size_t reply_length, ExchangeDetail* detail = nullptr,
                         std::int16_t trace_unit = -1);

// The locked exchange every other command uses: waits for io_lock (at most
// IO_LOCK_TIMEOUT_MS; a wait that runs out answers STATUS_TRANSFER_FAILED
// with nothing sent), re-tests under the lock that the slot is still open
// (a close may have come between the caller's test and the lock), runs
// Transfer_Pair and releases the lock. `reply` may be `request`. Bytes of
// `reply` beyond detail->reply_bytes are left as they were; callers that
// read a reply as data check that it is whole.
StatusCode Unit_Exchange(UnitSlot& slot, const std::uint8_t* request,
                         std::size_t request_length, std::uint8_t* reply,
                         std::size_t reply_length, ExchangeDetail* detail = nullptr);

}  // namespace korvex
