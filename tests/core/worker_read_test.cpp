// SPDX-License-Identifier: MIT
// The worker over a scripted interface, for what the simulated unit never
// does: a sample read that takes another exchange's reply, a reset after a
// failed poll that throws away more than the poll's reply.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "acquisition/worker.h"
#include "calibration/calibration.h"

namespace korvex {
namespace {

using platform::TransferResult;
using platform::TransferStatus;

// A unit with 30 words waiting whose sample read gets a 4-byte reply (a
// status reply taken as two words) with the read's own 60 bytes behind it,
// which the reset throws away; after that it is gone.
struct StaleReplyInterface final : platform::UsbInterface {
    int command = -1, polls = 0;
    TransferResult In_Pipe_Reset() override {
        const bool after_read = command == CMD_FIFO_READ;
        command = -1;
        return {TransferStatus::OK, after_read ? 60u : 0u};
    }
    TransferResult Bulk_Write(const std::uint8_t* data, std::size_t length,
                              std::uint32_t) override {
        command = data[0];
        return {TransferStatus::OK, length};
    }
    TransferResult Bulk_Read(std::uint8_t* data, std::size_t, std::uint32_t) override {
        if (command == CMD_FIFO_STATUS) {
            if (++polls > 1) return {TransferStatus::GONE, 0};
            const std::uint8_t status[4] = {0x00, 0x00, 0x00, 30};
            std::memcpy(data, status, sizeof status);
            return {TransferStatus::OK, 4};
        }
        if (command == CMD_FIFO_READ) {
            const std::uint8_t stale[4] = {0x00, 0x00, 0x00, 30};
            std::memcpy(data, stale, sizeof stale);
            return {TransferStatus::OK, 4};
        }
        return {TransferStatus::TIMED_OUT, 0};  // the quiet time: nothing more
    }
};

// A poll whose read failed and after which the reset threw away more than a
// status reply: another reply was in the pipe.
struct DiscardAfterPollInterface final : platform::UsbInterface {
    int command = -1, polls = 0;
    TransferResult In_Pipe_Reset() override {
        return {TransferStatus::OK, command == CMD_FIFO_STATUS ? 64u : 0u};
    }
    TransferResult Bulk_Write(const std::uint8_t* data, std::size_t length,
                              std::uint32_t) override {
        command = ++polls > 1 ? -1 : data[0];
        return {polls > 1 ? TransferStatus::GONE : TransferStatus::OK, length};
    }
    TransferResult Bulk_Read(std::uint8_t*, std::size_t, std::uint32_t) override {
        if (command == CMD_FIFO_STATUS) return {TransferStatus::FAILED, 0};
        return {TransferStatus::TIMED_OUT, 0};  // the quiet time: nothing more
    }
};

struct WorkerEnd {
    std::uint8_t overflow, running;
    std::int32_t unread;
};

// Runs the worker of one position over `usb` on slot 15 until it ends.
WorkerEnd Worker_Run(std::unique_ptr<platform::UsbInterface> usb) {
    UnitSlot& slot = Slot_At(15);
    std::vector<std::int16_t> ring(100, -1);
    std::vector<std::uint8_t> transfer(TRANSFER_BUFFER_BYTES);
    const RangeCoefficients d = Coefficients_Default();
    std::memcpy(slot.range_offset, d.offset, sizeof d.offset);
    std::memcpy(slot.range_gain, d.gain, sizeof d.gain);
    slot.settings = SamplingSettings{};
    slot.settings.channel_count = 1;
    slot.settings.trigger_mode = TRIGGER_SOFTWARE;
    slot.settings.clock_source = 1;
    slot.settings.interval_us = 1000;
    slot.settings.sample_count = 100;
    slot.channel_buffer[0] = ring.data();
    slot.transfer_buffer = transfer.data();
    {
        IoLockHeld held(slot.io_lock);
        slot.usb = std::move(usb);
        slot.unread_count = 0;
    }
    slot.overflow.store(0);
    slot.soft_trigger.store(1);
    slot.is_open.store(1);
    slot.running.store(1);
    std::thread worker(Sampling_Worker, &slot);
    worker.join();

    WorkerEnd end{slot.overflow.load(), slot.running.load(), 0};
    {
        IoLockHeld held(slot.io_lock);
        end.unread = slot.unread_count;
        slot.usb.reset();
    }
    slot.is_open.store(0);
    slot.channel_buffer[0] = nullptr;
    slot.transfer_buffer = nullptr;
    return end;
}

TEST(WorkerRead, AShortReplyWithTheReadsOwnBehindItIsNeverStored) {
    const WorkerEnd end = Worker_Run(std::make_unique<StaleReplyInterface>());
    EXPECT_EQ(end.overflow, 1);
    EXPECT_EQ(end.running, 0);
    EXPECT_EQ(end.unread, 0) << "the words of another reply were stored";
}

TEST(WorkerRead, BytesThrownAwayAfterAFailedPollAreALoss) {
    const WorkerEnd end = Worker_Run(std::make_unique<DiscardAfterPollInterface>());
    EXPECT_EQ(end.overflow, 1);
    EXPECT_EQ(end.running, 0);
}

}  // namespace
}  // namespace korvex
