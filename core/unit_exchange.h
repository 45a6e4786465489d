// The command exchange: one request to EP_OUT, one reply from EP_IN.
//
// Command index (request / reply bytes, whether under io_lock):
//   0x10 CMD_PIO_READ        1 / 1            yes
//   0x20 CMD_PIO_WRITE       2 / 1            yes
//   0x60 CMD_FIFO_STATUS     1 / 4            yes
//   0x70 CMD_SINGLE_CONVERT  2 / 2            yes
//   0x80 CMD_SAMPLING_START 23 / 1            yes
//   0x90 CMD_SAMPLING_STOP   1 / 1            yes
//   0xA0 CMD_FIFO_READ       4 / 2 x words    yes
//   0xB0 CMD_CAL_READ        1 / 128          no (during the open)
//   0xF0 CMD_IDENTIFY        2 / 2            no (on the probe's own handle)
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/status.h"
#include "core/unit_table.h"
#include "platform/platform.h"

namespace korvex {

inline constexpr std::uint8_t CMD_PIO_READ = 0x10;
inline constexpr std::uint8_t CMD_PIO_WRITE = 0x20;
inline constexpr std::uint8_t CMD_FIFO_STATUS = 0x60;
inline constexpr std::uint8_t CMD_SINGLE_CONVERT = 0x70;
inline constexpr std::uint8_t CMD_SAMPLING_START = 0x80;
inline constexpr std::uint8_t CMD_SAMPLING_STOP = 0x90;
inline constexpr std::uint8_t CMD_FIFO_READ = 0xA0;
inline constexpr std::uint8_t CMD_CAL_READ = 0xB0;
inline constexpr std::uint8_t CMD_IDENTIFY = 0xF0;

// Every transfer is bounded, so that a unit that stops answering cannot hang
// an export, the worker or a close: 1000 ms plus 2 ms per kilobyte, which
// leaves the largest read (400000 bytes, 1.8 s) about twice the time a
// full-speed bus needs for it.
inline constexpr std::uint32_t TRANSFER_TIMEOUT_BASE_MS = 1000;
constexpr std::uint32_t Transfer_Timeout_Ms(std::size_t bytes) {
    return TRANSFER_TIMEOUT_BASE_MS + static_cast<std::uint32_t>(bytes / 500);
}

// What an exchange did, beyond its status.
struct ExchangeDetail {
    std::size_t reply_bytes = 0;  // bytes the unit actually sent
    bool gone = false;            // the platform reports the device gone
};

// One write and one read on `usb` without any lock: the probe's exchange on
// its temporary handle and the calibration read of the open. STATUS_OK or
// STATUS_TRANSFER_FAILED; after a failed write no read is made. No retry.
StatusCode Transfer_Pair(platform::UsbInterface& usb, const std::uint8_t* request,
                         std::size_t request_length, std::uint8_t* reply,
                         std::size_t reply_length, ExchangeDetail* detail = nullptr);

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
