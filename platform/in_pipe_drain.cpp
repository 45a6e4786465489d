// SPDX-License-Identifier: MIT
#include "platform/in_pipe_drain.h"

#include <chrono>
#include <cstdint>

namespace korvex::platform {

namespace {

// Eight high-speed packets: a whole number of packets, so that no read of
// the drain ends in an overflow, and more than a full-speed bus brings in
// one read's time.
constexpr std::size_t DRAIN_CHUNK_BYTES = 4096;

}  // namespace

TransferResult In_Pipe_Drain(UsbInterface& usb) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(IN_PIPE_DRAIN_LIMIT_MS);
    std::uint8_t chunk[DRAIN_CHUNK_BYTES];
    TransferResult drained{TransferStatus::OK, 0, true};
    for (;;) {
        const TransferResult read = usb.Bulk_Read(chunk, sizeof chunk, IN_PIPE_DRAIN_READ_MS);
        drained.moved += read.moved;
        drained.moved_known = drained.moved_known && (read.moved_known || read.status == TransferStatus::TIMED_OUT);
        if (read.status == TransferStatus::TIMED_OUT && read.moved == 0) return drained;
        if (read.status == TransferStatus::GONE || read.status == TransferStatus::FAILED) {
            drained.status = read.status;
            return drained;
        }
        if (drained.moved >= IN_PIPE_DRAIN_LIMIT_BYTES || Clock::now() >= limit) {
            drained.status = TransferStatus::FAILED;
            return drained;
        }
    }
}

}  // namespace korvex::platform
