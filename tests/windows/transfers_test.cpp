// SPDX-License-Identifier: MIT
// Interface_Open and the transfers of an opened interface over the WinUSB
// doubles: the handles and their release, the pipe timeout, and what each
// Win32 error becomes at the seam.
#include <cstring>
#include <memory>

#include "doubles_fixture.h"
#include "platform/platform.h"

namespace korvex::testing {
namespace {

using platform::Interface_Open;
using platform::TransferResult;
using platform::TransferStatus;
using platform::UsbInterface;

// The default for both helpers; some tests compare it with the timeout the doubles hold for a
// pipe.
constexpr std::uint32_t TIMEOUT_MS = 1000;

// Gives each test one unit with id 9 and an open interface to it. A path opens only once at a
// time, so tests that open it themselves drop usb_ first.
class Transfers : public DoublesTest {
protected:
    void SetUp() override {
        DoublesTest::SetUp();
        unit_ = doubles::Unit_Add(9);
        usb_ = Interface_Open(doubles::Unit_Path(unit_));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use usb_
        // without checking it.
        ASSERT_NE(usb_, nullptr);
    }
    void TearDown() override {
        // The interface goes first, so that its handles are closed through the doubles before the
        // base fixture finishes.
        usb_.reset();
        DoublesTest::TearDown();
    }
    TransferResult Write(std::initializer_list<std::uint8_t> bytes,
                         std::uint32_t timeout = TIMEOUT_MS) {
        const std::vector<std::uint8_t> request(bytes);
        return usb_->Bulk_Write(request.data(), request.size(), timeout);
    }
    TransferResult Read(std::size_t length, std::uint32_t timeout = TIMEOUT_MS) {
        // The fill marks bytes that the transfer did not write.
        reply_.assign(length, 0xEE);
        return usb_->Bulk_Read(reply_.data(), length, timeout);
    }
    // The index the doubles gave the unit, not its id.
    int unit_ = -1;
    std::unique_ptr<UsbInterface> usb_;
    std::vector<std::uint8_t> reply_;
};

TEST_F(Transfers, AnExchangeReachesTheUnit) {
    const TransferResult written = Write({0xF0, 0x00});
    EXPECT_EQ(written.status, TransferStatus::OK);
    EXPECT_EQ(written.moved, 2u);
    const TransferResult read = Read(2);
    EXPECT_EQ(read.status, TransferStatus::OK);
    EXPECT_EQ(read.moved, 2u);
    // The first byte of the identify reply is the unit's id, 9 in this fixture.
    EXPECT_EQ(reply_[0], 9);
    EXPECT_EQ(doubles::Unit_Model(unit_).Requests(0xF0), 1);
    EXPECT_EQ(usb_->In_Pipe_Reset().status, TransferStatus::OK);
}

TEST_F(Transfers, TheHandlesAreReleasedWinUsbFirst) {
    EXPECT_EQ(doubles::Usb_Handles_Open(unit_), 1);
    usb_.reset();
    const doubles::Counts counts = doubles::Counts_Get();
    EXPECT_EQ(counts.usb_freed, 1);
    EXPECT_EQ(counts.files_closed, 1);  // the doubles check the order
}

TEST_F(Transfers, AFailedOpenLeavesNothingOpen) {
    // With the fixture's handle still open, the opens below would be refused for that reason and
    // the faults would go untested.
    usb_.reset();
    struct Case {
        const char* what;
        doubles::Fault fault;
        std::uint32_t error;
    };
    // The second case is the one that can leak: the file is already open when WinUSB refuses, so
    // the failed open has to close it.
    const Case cases[] = {
        {"file refused", doubles::Fault::CREATE, ERROR_ACCESS_DENIED},
        {"WinUSB refused", doubles::Fault::INITIALIZE, ERROR_GEN_FAILURE},
    };
    for (const Case& c : cases) {
        doubles::Unit_Fault_Set(unit_, {c.fault, c.error});
        EXPECT_EQ(Interface_Open(doubles::Unit_Path(unit_)), nullptr) << c.what;
        const doubles::Counts counts = doubles::Counts_Get();
        EXPECT_EQ(counts.files_closed, counts.files_opened) << c.what;
        EXPECT_EQ(doubles::Usb_Handles_Open(unit_), 0) << c.what;
    }
    EXPECT_EQ(Interface_Open(u"\\\\?\\usb#nothing-here"), nullptr);
    doubles::Unit_Unplug(unit_);
    EXPECT_EQ(Interface_Open(doubles::Unit_Path(unit_)), nullptr);
}

TEST_F(Transfers, AShortReplyReportsItsBytesAndLeavesTheRestAlone) {
    ASSERT_TRUE(Write({0xB0}).ok());
    // The last field is the number of bytes delivered, 3 of the 128 asked for.
    doubles::Unit_Fault_Set(unit_, {doubles::Fault::SHORT, 0, 0xB0, false, 3});
    const TransferResult read = Read(128);
    // A short reply is a completed transfer at this level; the caller has to compare moved with
    // the length it wanted.
    EXPECT_EQ(read.status, TransferStatus::OK);
    EXPECT_EQ(read.moved, 3u);
    for (std::size_t i = 3; i < 128; ++i) ASSERT_EQ(reply_[i], 0xEE) << i;
}

TEST_F(Transfers, EachPipesTimeoutIsSetOnlyWhenItChanges) {
    // The doubles refuse a transfer on a pipe without a timeout and an
    // unchanged timeout set again.
    ASSERT_TRUE(Write({0x10}, 1000).ok());
    ASSERT_TRUE(Read(1, 1000).ok());
    ASSERT_TRUE(Write({0x10}, 1000).ok());
    ASSERT_TRUE(Read(1, 1000).ok());
    // One setting for each of the two pipes; the second exchange adds none.
    EXPECT_EQ(doubles::Counts_Get().policies, 2);
    ASSERT_TRUE(Write({0x60}, 1000).ok());
    // The IN pipe goes to 1800 ms here and back to 1000 ms at the next read, which makes four
    // settings. The OUT pipe stays at 1000 ms throughout and adds none.
    ASSERT_TRUE(Read(4, 1800).ok());
    ASSERT_TRUE(Write({0x10}, 1000).ok());
    ASSERT_TRUE(Read(1, 1000).ok());
    EXPECT_EQ(doubles::Counts_Get().policies, 4);
    EXPECT_EQ(doubles::Pipe_Timeout(unit_, 0x02), 1000u);
    EXPECT_EQ(doubles::Pipe_Timeout(unit_, 0x81), 1000u);
}

TEST_F(Transfers, ARefusedTimeoutMakesNoTransfer) {
    // The fault fires once, so the first write fails before any data moves and the second can set
    // the timeout.
    doubles::Unit_Fault_Set(unit_, {doubles::Fault::POLICY, ERROR_GEN_FAILURE});
    EXPECT_EQ(Write({0x10}).status, TransferStatus::FAILED);
    EXPECT_EQ(doubles::Counts_Get().writes, 0);
    EXPECT_EQ(doubles::Unit_Model(unit_).Requests(-1), 0);
    // Not taken as set: the next transfer sets it again.
    EXPECT_TRUE(Write({0x10}).ok());
    EXPECT_EQ(doubles::Pipe_Timeout(unit_, 0x02), TIMEOUT_MS);
}

TEST_F(Transfers, Win32ErrorsBecomeTheSeamsResults) {
    struct Case {
        doubles::Fault fault;
        std::uint32_t error;
        TransferStatus status;
    };
    // Errors that mean the device has left become GONE and a timeout TIMED_OUT; the rest are
    // FAILED. ERROR_INVALID_HANDLE is among the plain failures, not the lost devices.
    const Case cases[] = {
        {doubles::Fault::READ, ERROR_SEM_TIMEOUT, TransferStatus::TIMED_OUT},
        {doubles::Fault::READ, ERROR_GEN_FAILURE, TransferStatus::FAILED},
        {doubles::Fault::READ, ERROR_OPERATION_ABORTED, TransferStatus::FAILED},
        {doubles::Fault::READ, ERROR_DEVICE_NOT_CONNECTED, TransferStatus::GONE},
        {doubles::Fault::READ, ERROR_BAD_COMMAND, TransferStatus::GONE},
        {doubles::Fault::READ, ERROR_FILE_NOT_FOUND, TransferStatus::GONE},
        {doubles::Fault::WRITE, ERROR_SEM_TIMEOUT, TransferStatus::TIMED_OUT},
        {doubles::Fault::WRITE, ERROR_INVALID_HANDLE, TransferStatus::FAILED},
        {doubles::Fault::WRITE, ERROR_DEVICE_NOT_CONNECTED, TransferStatus::GONE},
        {doubles::Fault::RESET, ERROR_GEN_FAILURE, TransferStatus::FAILED},
        {doubles::Fault::RESET, ERROR_BAD_COMMAND, TransferStatus::GONE},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Write({0x10}).ok());  // a reply is pending for the read cases
        doubles::Unit_Fault_Set(unit_, {c.fault, c.error});
        TransferResult result;
        if (c.fault == doubles::Fault::READ) result = Read(1);
        if (c.fault == doubles::Fault::WRITE) result = Write({0x10});
        if (c.fault == doubles::Fault::RESET) result = usb_->In_Pipe_Reset();
        EXPECT_EQ(result.status, c.status) << "error " << c.error;
        // A failed transfer reports 0 bytes, but moved_known tells whether that 0 is a fact. It is
        // false after a failed read or write and true after a failed reset.
        EXPECT_EQ(result.moved, 0u);
        // WinUSB gives no count for a transfer that did not complete.
        EXPECT_EQ(result.moved_known, c.fault == doubles::Fault::RESET) << "error " << c.error;
        // Also clears the reply to the first request in the write cases, so each case starts with
        // an empty pipe.
        usb_->In_Pipe_Reset();  // the replies a failed read left queued
    }
}

TEST_F(Transfers, TheInPipeResetAbortsFlushesResetsAndDrainsWhatIsQueued) {
    ASSERT_TRUE(Write({0x10}).ok());
    ASSERT_TRUE(Write({0xF0, 0x00}).ok());  // two replies nobody read
    const doubles::Counts before = doubles::Counts_Get();
    const TransferResult reset = usb_->In_Pipe_Reset();
    EXPECT_EQ(reset.status, TransferStatus::OK);
    // The drained bytes are counted: one from the 0x10 reply and two from the identify reply.
    EXPECT_EQ(reset.moved, 3u);
    EXPECT_TRUE(reset.moved_known);
    const doubles::Counts after = doubles::Counts_Get();
    EXPECT_EQ(after.aborts - before.aborts, 1);
    EXPECT_EQ(after.flushes - before.flushes, 1);
    EXPECT_EQ(after.resets - before.resets, 1);
    EXPECT_EQ(after.reads - before.reads, 3);  // two replies, then nothing
    // Draining uses a short timeout of its own, so the last read, which finds nothing, ends
    // quickly. The next read must notice the change and set the caller's timeout again.
    EXPECT_EQ(doubles::Pipe_Timeout(unit_, 0x81), 10u);
    ASSERT_TRUE(Write({0xF0, 0x00}).ok());
    ASSERT_TRUE(Read(2).ok());  // its own reply, with the pipe's timeout set back
    EXPECT_EQ(reply_[0], 9);
    EXPECT_EQ(doubles::Pipe_Timeout(unit_, 0x81), TIMEOUT_MS);
}

// Partial reads are off on the IN pipe: a read that the reply overruns
// fails instead of handing the surplus to the next read, and after the
// reset that follows a failed read the next exchange gets its own reply.
TEST_F(Transfers, SurplusReplyBytesFailTheReadAndNeverReachTheNext) {
    ASSERT_TRUE(Write({0xF0, 0x00}).ok());
    // The reply has two bytes and the read has room for one.
    EXPECT_EQ(Read(1).status, TransferStatus::FAILED);
    EXPECT_TRUE(usb_->In_Pipe_Reset().ok());
    ASSERT_TRUE(Write({0xF0, 0x00}).ok());
    // Asks for more than the reply holds, so a surplus byte from the failed read would show up in
    // moved.
    const TransferResult read = Read(4);
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(read.moved, 2u);
    EXPECT_EQ(reply_[0], 9);
    EXPECT_EQ(reply_[1], 0x00);
}

TEST_F(Transfers, ADevicePathOpensOnceAtATime) {
    // The refused second open must leave the first handle as it was.
    EXPECT_EQ(Interface_Open(doubles::Unit_Path(unit_)), nullptr);  // ERROR_ACCESS_DENIED
    EXPECT_EQ(doubles::Usb_Handles_Open(unit_), 1);
    usb_.reset();
    usb_ = Interface_Open(doubles::Unit_Path(unit_));
    EXPECT_NE(usb_, nullptr);
}

TEST_F(Transfers, AnUnpluggedUnitIsGoneForEveryCall) {
    // A reply is already waiting, yet the read after the unplug must still report GONE.
    ASSERT_TRUE(Write({0x10}).ok());
    doubles::Unit_Unplug(unit_);
    EXPECT_EQ(Read(1).status, TransferStatus::GONE);
    EXPECT_EQ(Write({0x10}).status, TransferStatus::GONE);
    EXPECT_EQ(usb_->In_Pipe_Reset().status, TransferStatus::GONE);
}

TEST_F(Transfers, AStallHoldsUntilTheInPipeIsReset) {
    ASSERT_TRUE(Write({0x10}).ok());
    // Bound to no command, so it strikes at the next read and, unlike the other faults, stays
    // until the reset.
    doubles::Unit_Fault_Set(unit_, {doubles::Fault::STALL});
    EXPECT_EQ(Read(1).status, TransferStatus::FAILED);
    // Only the IN pipe is stalled; requests still go out while their replies are lost.
    ASSERT_TRUE(Write({0x10}).ok());
    EXPECT_EQ(Read(1).status, TransferStatus::FAILED);
    EXPECT_EQ(doubles::Unit_Model(unit_).Replies_Queued(), 0u);  // neither reply was carried
    EXPECT_EQ(usb_->In_Pipe_Reset().status, TransferStatus::OK);
    ASSERT_TRUE(Write({0x10}).ok());
    EXPECT_TRUE(Read(1).ok());
}

}  // namespace
}  // namespace korvex::testing
