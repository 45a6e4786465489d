// SPDX-License-Identifier: MIT
#include "platform/in_pipe_drain.h"

#include <chrono>
#include <cstdint>

namespace korvex::platform {

TransferResult In_Pipe_Drain(UsbInterface& usb) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point limit =
        Clock::now() + std::chrono::milliseconds(IN_PIPE_DRAIN_LIMIT_MS);
    std::uint8_t chunk[IN_PIPE_DRAIN_CHUNK_BYTES];
    TransferResult drained{TransferStatus::OK, 0, true};
    for (;;) {
        const TransferResult read = usb.Bulk_Read(chunk, sizeof chunk, IN_PIPE_DRAIN_READ_MS);
        drained.moved += read.moved;
        drained.moved_known =
            drained.moved_known && (read.moved_known || read.status == TransferStatus::TIMED_OUT);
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
