// SPDX-License-Identifier: MIT
// Transfer_Pair over a scripted interface: when it resets the IN pipe, and
// what it reports of the bytes the reset threw away.
#include <gtest/gtest.h>

#include "core/unit_exchange.h"

namespace korvex {
namespace {

using platform::TransferResult;
using platform::TransferStatus;

// Stands in for a USB interface whose write, read and reset return preset results, so that
// Transfer_Pair can be driven through each failure without a device. The test sets the three
// results from a table row, runs one exchange and checks the number of resets and the discarded
// bytes recorded in ExchangeDetail.
struct ScriptedInterface final : platform::UsbInterface {
    TransferResult write{TransferStatus::OK, 1}, read{TransferStatus::OK, 4}, reset{TransferStatus::OK, 0};
    int resets = 0;
    TransferResult In_Pipe_Reset() override {
        ++resets;
        return reset;
    }
    TransferResult Bulk_Write(const std::uint8_t*, std::size_t, std::uint32_t) override { return write; }
    TransferResult Bulk_Read(std::uint8_t*, std::size_t, std::uint32_t) override { return read; }
};

TEST(TransferPair, ResetAfterAFailureAndWhatItDiscarded) {
    struct Case {
        const char* what;
        TransferStatus write, read;
        std::size_t read_moved, discarded;
        int resets;
        bool discarded_known;
    };
    // A reset follows a failed or timed-out transfer but not a device that is gone. The discarded
    // count is unknown only where the write failed and the reset still threw bytes away.
    const Case cases[] = {
        {"both OK: no reset", TransferStatus::OK, TransferStatus::OK, 4, 0, 0, true},
        {"read timed out part-way, rest discarded", TransferStatus::OK, TransferStatus::TIMED_OUT, 2, 6, 1, true},
        {"read failed, nothing discarded", TransferStatus::OK, TransferStatus::FAILED, 0, 0, 1, true},
        {"write failed, nothing discarded", TransferStatus::FAILED, TransferStatus::OK, 0, 0, 1, true},
        // Bytes thrown away after a failed write follow nothing this exchange read.
        {"write failed, bytes discarded", TransferStatus::TIMED_OUT, TransferStatus::OK, 0, 6, 1, false},
        {"device gone: no reset", TransferStatus::OK, TransferStatus::GONE, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so the reset count starts at zero.
        ScriptedInterface usb;
        usb.write = {c.write, c.write == TransferStatus::OK ? 1u : 0u};
        usb.read = {c.read, c.read_moved};
        usb.reset = {TransferStatus::OK, c.discarded};
        // One buffer serves as the one-byte request and as room for the four-byte reply.
        std::uint8_t message[4] = {0x60};
        ExchangeDetail detail;
        Transfer_Pair(usb, message, 1, message, 4, &detail);
        EXPECT_EQ(usb.resets, c.resets) << c.what;
        EXPECT_EQ(detail.discarded_bytes, c.discarded) << c.what;
        EXPECT_EQ(detail.discarded_known, c.discarded_known) << c.what;
    }
}

}  // namespace
}  // namespace korvex
