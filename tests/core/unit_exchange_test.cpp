// SPDX-License-Identifier: MIT
// Transfer_Pair over a scripted interface: when it resets the IN pipe and
// waits for a late reply, and what it reports of the bytes thrown away.
#include <gtest/gtest.h>

#include <deque>

#include "core/unit_exchange.h"

namespace korvex {
namespace {

using platform::TransferResult;
using platform::TransferStatus;

// The exchange's read takes the first scripted result; the reads of the
// quiet time after a failure take the rest, then find the pipe quiet (a
// timeout with nothing, at once).
struct ScriptedInterface final : platform::UsbInterface {
    TransferResult write{TransferStatus::OK, 1}, reset{TransferStatus::OK, 0};
    std::deque<TransferResult> reads;  // empty: every read finds the pipe quiet
    int resets = 0, read_count = 0;
    TransferResult In_Pipe_Reset() override {
        ++resets;
        return reset;
    }
    TransferResult Bulk_Write(const std::uint8_t*, std::size_t, std::uint32_t) override {
        return write;
    }
    TransferResult Bulk_Read(std::uint8_t*, std::size_t, std::uint32_t) override {
        ++read_count;
        if (reads.empty()) return {TransferStatus::TIMED_OUT, 0};
        const TransferResult r = reads.front();
        reads.pop_front();
        return r;
    }
};

TEST(TransferPair, ResetAfterAFailureAndWhatItDiscarded) {
    struct Case {
        const char* what;
        TransferStatus write, read;
        std::size_t read_moved, discarded;
        int resets;
        bool discarded_known;
        int reads;  // the exchange's own, and those of the quiet time
        std::uint16_t status;
        bool reply_short;
    };
    constexpr std::uint16_t OK = STATUS_OK, FAILED = STATUS_TRANSFER_FAILED;
    const Case cases[] = {
        {"both OK: no reset", TransferStatus::OK, TransferStatus::OK, 4, 0, 0, true, 1, OK, false},
        // The reply was coming, and the reset took its rest: none can still come.
        {"read timed out part-way, rest discarded", TransferStatus::OK, TransferStatus::TIMED_OUT,
         2, 6, 1, true, 1, FAILED, false},
        {"read timed out, reply discarded whole", TransferStatus::OK, TransferStatus::TIMED_OUT, 0,
         4, 1, true, 1, FAILED, false},
        {"read failed, nothing discarded", TransferStatus::OK, TransferStatus::FAILED, 0, 0, 1,
         true, 2, FAILED, false},
        // Nothing went out: no reply is owing, so no quiet time.
        {"write failed, nothing discarded", TransferStatus::FAILED, TransferStatus::OK, 0, 0, 1,
         true, 0, FAILED, false},
        // Bytes thrown away after a failed write follow nothing this exchange read.
        {"write failed, bytes discarded", TransferStatus::TIMED_OUT, TransferStatus::OK, 0, 6, 1,
         false, 0, FAILED, false},
        {"device gone: no reset", TransferStatus::OK, TransferStatus::GONE, 0, 0, 0, true, 1,
         FAILED, false},
        // A reply of the wrong length fails the exchange; with nothing behind
        // it the unit has answered and nothing is owing.
        {"short reply, nothing behind it", TransferStatus::OK, TransferStatus::OK, 2, 0, 1, true, 1,
         FAILED, true},
        {"short reply, bytes behind it", TransferStatus::OK, TransferStatus::OK, 1, 4, 1, true, 2,
         FAILED, true},
    };
    for (const Case& c : cases) {
        ScriptedInterface usb;
        usb.write = {c.write, c.write == TransferStatus::OK ? 1u : 0u};
        usb.reads.clear();
        if (c.write == TransferStatus::OK) usb.reads.push_back({c.read, c.read_moved});
        usb.reset = {TransferStatus::OK, c.discarded};
        std::uint8_t message[4] = {0x60};
        ExchangeDetail detail;
        EXPECT_EQ(Transfer_Pair(usb, message, 1, message, 4, &detail), c.status) << c.what;
        EXPECT_EQ(usb.resets, c.resets) << c.what;
        EXPECT_EQ(usb.read_count, c.reads) << c.what;
        EXPECT_EQ(detail.discarded_bytes, c.discarded) << c.what;
        EXPECT_EQ(detail.discarded_known, c.discarded_known) << c.what;
        EXPECT_EQ(detail.reply_short, c.reply_short) << c.what;
    }
}

// A reply that comes after the reset, within the quiet time, is thrown away
// with the rest of it (a second reset drains what follows); one read that
// fails in the quiet time leaves the count unknown.
TEST(TransferPair, TheQuietTimeTakesALateReply) {
    ScriptedInterface usb;
    usb.reads = {{TransferStatus::TIMED_OUT, 0}, {TransferStatus::OK, 1}};
    usb.reset = {TransferStatus::OK, 0};
    std::uint8_t message[1] = {0x10};
    ExchangeDetail detail;
    EXPECT_EQ(Transfer_Pair(usb, message, 1, message, 1, &detail), STATUS_TRANSFER_FAILED);
    EXPECT_EQ(detail.discarded_bytes, 1u);
    EXPECT_TRUE(detail.discarded_known);
    EXPECT_EQ(usb.resets, 2);
    EXPECT_EQ(usb.read_count, 3);  // the exchange's, the late reply, quiet

    ScriptedInterface failing;
    failing.reads = {{TransferStatus::TIMED_OUT, 0}, {TransferStatus::FAILED, 0}};
    EXPECT_EQ(Transfer_Pair(failing, message, 1, message, 1, &detail), STATUS_TRANSFER_FAILED);
    EXPECT_FALSE(detail.discarded_known);
    EXPECT_EQ(failing.resets, 2);
}

}  // namespace
}  // namespace korvex
