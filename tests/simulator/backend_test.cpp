// SPDX-License-Identifier: MIT
// The in-process backend through the platform seam: enumeration, opening,
// transfers, the injected faults, bus timing, and the control functions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "backend_helpers.h"
#include "platform/sim/thread_cpu_clock.h"

namespace korvex::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Drives the simulated units the way a driver would, by opening an interface by name and
// exchanging bulk requests and replies, while the control functions set up the units and look at
// them from the side. The units are shared by the whole process, so the fixture resets them around
// each test and turns bus delays off. Handles are small integers given in creation order, and the
// default names are built from them. Most checks compare what a transfer returned with what the
// control side counted, and the timing checks use lower bounds with generous upper ones.
class Enumeration : public BackendTest {};

// The identify request F0 00 is answered with two bytes, the unit's id and 0. In the default setup
// the id equals the handle, so the loop index checks both the name and the reply.
TEST_F(Enumeration, DefaultSetupIsTwoUnitsWithIdsZeroAndOne) {
    const auto entries = platform::Interfaces_Enumerate(20);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(KorvexSim_Units_Present(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(entries[i].name_ok);
        EXPECT_EQ(entries[i].name, Name("sim:" + std::to_string(i)));
        const auto usb = platform::Interface_Open(entries[i].name);
        ASSERT_NE(usb, nullptr);
        const Exchanged id = Exchange(*usb, {0xF0, 0x00}, 2);
        ASSERT_TRUE(id.read.ok());
        EXPECT_EQ(id.reply, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(i), 0}));
    }
}

// Seventeen units get handles 0 to 16, with ids 100 to 116 to keep the two apart. Once unit 3 is
// unplugged 16 remain, and the last entry is still called sim:16: a name follows the handle, not
// the place in the list. The limit of 5 cuts the list, not the number of units present.
TEST_F(Enumeration, ListsPluggedUnitsInCreationOrderUpToTheLimit) {
    KorvexSim_Units_Remove_All();
    EXPECT_TRUE(platform::Interfaces_Enumerate(20).empty());
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(KorvexSim_Unit_Add(static_cast<std::uint8_t>(i + 100)), i);
    KorvexSim_Unit_Unplug(3);
    auto entries = platform::Interfaces_Enumerate(20);
    ASSERT_EQ(entries.size(), 16u);
    EXPECT_EQ(entries[2].name, Name("sim:2"));
    EXPECT_EQ(entries[3].name, Name("sim:4"));  // the rest move up
    EXPECT_EQ(entries[15].name, Name("sim:16"));
    EXPECT_EQ(platform::Interfaces_Enumerate(5).size(), 5u);
    EXPECT_EQ(KorvexSim_Units_Present(), 16);
    EXPECT_EQ(Open(3), nullptr);  // unplugged units cannot be opened
}

TEST_F(Enumeration, PathsAreSetInUtf8AndReportedInUtf16) {
    const std::string long_path(300, 'p');
    ASSERT_EQ(KorvexSim_Unit_Path_Set(0, long_path.c_str()), 0);
    ASSERT_EQ(KorvexSim_Unit_Path_Set(1, "\\\\?\\usb#vid_0000\xC3\xA9\xF0\x9F\x98\x80"), 0);
    const auto entries = platform::Interfaces_Enumerate(20);
    EXPECT_EQ(entries[0].name, Name(long_path));
    EXPECT_EQ(entries[1].name, u"\\\\?\\usb#vid_0000\u00E9\U0001F600");
    // Sixteen ASCII characters, one unit for the accented letter and a surrogate pair for the
    // emoji make 19.
    EXPECT_EQ(entries[1].name.size(), 19u);  // the emoji takes two code units
    EXPECT_NE(platform::Interface_Open(entries[0].name), nullptr);
    EXPECT_NE(platform::Interface_Open(entries[1].name), nullptr);
    EXPECT_EQ(Open(0), nullptr);  // the old name is gone

    // In order: a lead byte with nothing after it, a continuation byte with no lead, an encoded
    // surrogate, an overlong slash, and a five-byte form. None is valid UTF-8, so each is refused.
    for (const char* bad : {"\xC3", "a\x80", "\xED\xA0\x80", "\xC0\xAF", "\xF8\x88\x80\x80\x80"})
        EXPECT_EQ(KorvexSim_Unit_Path_Set(0, bad), -1) << bad;
    EXPECT_EQ(KorvexSim_Unit_Path_Set(0, nullptr), -1);
}

// A unit whose path cannot be read keeps its place in the list with an empty name, so the entries
// after it do not shift. Clearing the failure brings back the old name, as the last open shows.
TEST_F(Enumeration, AFailingPathIsCountedButCannotBeOpened) {
    KorvexSim_Unit_Path_Fail(0, 1);
    auto entries = platform::Interfaces_Enumerate(20);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].name_ok);
    EXPECT_TRUE(entries[0].name.empty());
    EXPECT_EQ(Open(0), nullptr);
    KorvexSim_Unit_Path_Fail(0, 0);
    EXPECT_TRUE(platform::Interfaces_Enumerate(20)[0].name_ok);
    EXPECT_NE(Open(0), nullptr);
}

// Unit 1 is given the name first, so the test tells creation order from naming order. The handle
// counts show which of the two was opened.
TEST_F(Enumeration, TwoUnitsOfOneNameOpenTheFirst) {
    KorvexSim_Unit_Path_Set(1, "same");
    KorvexSim_Unit_Path_Set(0, "same");
    const auto usb = platform::Interface_Open(Name("same"));
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(0), 1);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(1), 0);
    EXPECT_EQ(platform::Interface_Open(Name("nothing")), nullptr);
}

TEST_F(Enumeration, TheNthOpenFailsOnce) {
    ASSERT_EQ(KorvexSim_Unit_Open_Fail(0, 2), 0);
    // The returned pointer is a temporary that dies at the end of the statement, so each handle is
    // closed before the next open. The null on the second try therefore comes from the armed
    // failure, not from the unit being in use.
    EXPECT_NE(Open(0), nullptr);
    EXPECT_EQ(Open(0), nullptr);
    EXPECT_NE(Open(0), nullptr);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(0), 0);
    KorvexSim_Unit_Open_Fail(1, 1);
    KorvexSim_Unit_Open_Fail(1, 0);  // disarmed
    EXPECT_NE(Open(1), nullptr);
    EXPECT_EQ(KorvexSim_Unit_Open_Fail(1, -1), -1);
}

class Transfers : public BackendTest {};

// Starts sampling one list position (channel 0, range 0) on the external
// clock, so that scans come only from ticks.
bool External_Start(UsbInterface& usb) {
    // Byte 18 selects the external clock, and the interval bytes after it stay 0. With one
    // position in the list each tick adds one word, so word counts in the tests below equal tick
    // counts.
    std::vector<std::uint8_t> start(23, 0);
    start[0] = 0x80, start[1] = 1, start[2] = 0x08, start[18] = 1;
    return Exchange(usb, start, 1).read.ok();
}

// The claim on a unit lasts as long as its handle object. Releasing it lowers the open count to 0
// and lets the next open through, while the other unit is unaffected throughout.
TEST_F(Transfers, AnInterfaceOpensOnceAtATime) {
    auto a = Open(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Open(0), nullptr);  // refused while open, as usbfs and WinUSB refuse it
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(0), 1);
    auto b = Open(1);
    EXPECT_NE(b, nullptr);  // another unit is not held up
    a.reset();
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(0), 0);
    EXPECT_NE(Open(0), nullptr);
}

TEST_F(Transfers, AReadWithNothingPendingTimesOut) {
    const auto usb = Open(0);
    std::uint8_t byte = 0xEE;
    const auto start = Clock::now();
    const TransferResult r = usb->Bulk_Read(&byte, 1, 30);
    EXPECT_EQ(r.status, TransferStatus::TIMED_OUT);
    EXPECT_EQ(r.moved, 0u);
    // The marker value is still there, so a read that timed out wrote nothing into the caller's
    // buffer.
    EXPECT_EQ(byte, 0xEE);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
    // A request the unit does not answer (wrong length) leaves nothing either.
    const Exchanged e = Exchange(*usb, {0x10, 0x00}, 1, 30);
    EXPECT_TRUE(e.write.ok());
    EXPECT_EQ(e.read.status, TransferStatus::TIMED_OUT);
}

// A reply shorter than the read ends it with success, so the caller has to look at the moved count
// to learn how much arrived. A calibration block of length 0 is the extreme case: the read
// completes with 0 bytes, unlike an unanswered request, which times out.
TEST_F(Transfers, AShortReplyLeavesTheRestOfTheBufferUntouched) {
    std::uint8_t block[20];
    for (int i = 0; i < 20; ++i) block[i] = static_cast<std::uint8_t>(i + 1);
    KorvexSim_Unit_Calibration_Set(0, block, 20);
    const auto usb = Open(0);
    const Exchanged e = Exchange(*usb, {0xB0}, 128);
    ASSERT_TRUE(e.read.ok());
    EXPECT_EQ(e.read.moved, 20u);
    KorvexSim_Unit_Calibration_Set(0, nullptr, 0);
    const Exchanged empty = Exchange(*usb, {0xB0}, 128);
    EXPECT_TRUE(empty.read.ok());  // an empty reply completes
    EXPECT_EQ(empty.read.moved, 0u);
}

TEST_F(Transfers, RequestsAreCountedAndTheLastKept) {
    const auto usb = Open(1);
    Exchange(*usb, {0x20, 0x02}, 1);
    Exchange(*usb, {0x10}, 1);
    Exchange(*usb, {0x10}, 1);
    // A command of -1 counts all requests, here one 0x20 and two 0x10. The counts are per unit, so
    // unit 0 stays at 0.
    EXPECT_EQ(KorvexSim_Unit_Requests(1, -1), 3);
    EXPECT_EQ(KorvexSim_Unit_Requests(1, 0x10), 2);
    EXPECT_EQ(KorvexSim_Unit_Requests(0, -1), 0);
    std::uint8_t last[4] = {};
    EXPECT_EQ(KorvexSim_Unit_Last_Request(1, last, 4), 1);
    EXPECT_EQ(last[0], 0x10);
    // The return value is the length of the last request, so a null buffer of size 0 may be passed
    // to ask for the length alone.
    EXPECT_EQ(KorvexSim_Unit_Last_Request(1, nullptr, 0), 1);
    std::uint8_t output = 0;
    EXPECT_EQ(KorvexSim_Unit_Pio_Output_Get(1, &output), 0);
    EXPECT_EQ(output, 2);
}

// The CPU a unit's transfers spend in the backend and model is charged to
// that unit alone, from its first transfer on, and bus time waited out is
// not: a sleeping thread's clock stands still.
TEST_F(Transfers, CpuTimeIsChargedToTheUnitOfTheTransfersButNotTheBusWaits) {
    const auto usb = Open(0);
    EXPECT_EQ(KorvexSim_Unit_Cpu_Ns(0), 0);  // an open is no transfer
    ASSERT_TRUE(External_Start(*usb));
    for (int i = 0; i < 20; ++i) {
        // Each round ticks in 2000 words and reads them all back (0x07D0 is 2000), so the unit is
        // empty again before the next round and there is real copying work to charge.
        KorvexSim_Unit_Clock_Tick(0, 2000);
        const Exchanged fifo = Exchange(*usb, {0xA0, 0x00, 0x07, 0xD0}, 4000);  // 2000 words
        ASSERT_TRUE(fifo.read.ok());
        ASSERT_EQ(fifo.read.moved, 4000u);
    }
    EXPECT_EQ(KorvexSim_Unit_Cpu_Ns(1), 0);
    const std::int64_t busy = KorvexSim_Unit_Cpu_Ns(0);
    // Where the platform has no per-thread CPU clock the charge stays 0, and there is nothing
    // further to compare.
    if (!THREAD_CPU_CLOCK_AVAILABLE) {
        EXPECT_EQ(busy, 0);
        return;
    }
    EXPECT_GT(busy, 0);

    KorvexSim_Bus_Timing_Set(5000, 0);  // 5 ms per transfer, slept
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(Exchange(*usb, {0x10}, 1).read.ok());
    const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    // Ten exchanges are 20 transfers of 5 ms each, so at least 100 ms pass. The charge must stay
    // below half of that; if the sleeps were counted it would come close to the whole.
    ASSERT_GE(waited, std::chrono::milliseconds(100));
    const std::int64_t charged = KorvexSim_Unit_Cpu_Ns(0) - busy;
    EXPECT_GT(charged, 0);
    EXPECT_LT(charged, waited.count() / 2);
    EXPECT_EQ(KorvexSim_Unit_Cpu_Ns(1), 0);

    KorvexSim_Reset();  // a new unit 0 starts from nothing
    EXPECT_EQ(KorvexSim_Unit_Cpu_Ns(0), 0);
}

// One row of the fault table: what is armed and what a single identify exchange must then show.
// The parameter is a byte count for SHORT and a delay in milliseconds for the late faults. When
// the write is not expected to succeed, the read status and moved count are not checked, since no
// read is made.
struct FaultCase {
    const char* name;
    std::int32_t fault;
    std::uint32_t param;
    TransferStatus write, read;
    std::size_t moved;  // bytes of the identify reply that arrive
    bool unit_sees_request;
};

// Makes googletest print a row by its name in failure messages; without it the struct would be
// shown as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public BackendTest, public ::testing::WithParamInterface<FaultCase> {};

// Each fault hits one identify exchange; the next exchange works again,
// except after an unplug or a stall.
TEST_P(Faults, HitOneExchange) {
    const FaultCase& c = GetParam();
    const auto usb = Open(0);
    // The arguments after the parameter mean any command, no matching request skipped, and a
    // single hit. The 40 ms timeout below goes with the table: a reply 10 ms late arrives in time,
    // one 40 ms late does not.
    ASSERT_EQ(KorvexSim_Unit_Fault_Set(0, c.fault, c.param, -1, 0, 0), 0);
    const Exchanged e = Exchange(*usb, {0xF0, 0x00}, 2, 40);
    EXPECT_EQ(e.write.status, c.write);
    if (e.write.ok()) {
        EXPECT_EQ(e.read.status, c.read);
        EXPECT_EQ(e.read.moved, c.moved);
        if (c.moved > 0) {
            EXPECT_EQ(e.reply[0], 0);
        }
    }
    // Tells a fault on the way out from one on the way back. A failed write or an unplug keeps the
    // request from the unit, while after a failed read the unit has already acted on it, which
    // matters to a caller thinking of repeating it.
    EXPECT_EQ(KorvexSim_Unit_Requests(0, 0xF0), c.unit_sees_request ? 1 : 0);

    const Exchanged next = Exchange(*usb, {0xF0, 0x00}, 2, 40);
    // An unplug is final for the open handle: writes and the pipe reset both report GONE. Of the
    // two default units one is left, and the missing one cannot be opened again.
    if (c.fault == KORVEX_SIM_FAULT_UNPLUG) {
        EXPECT_EQ(next.write.status, TransferStatus::GONE);
        EXPECT_EQ(KorvexSim_Units_Present(), 1);
        EXPECT_EQ(Open(0), nullptr);
        EXPECT_EQ(usb->In_Pipe_Reset().status, TransferStatus::GONE);
        return;
    }
    // The fault was armed for one hit, but a stall stays on the IN pipe until the pipe is reset.
    // The exchange after the reset must bring the full two bytes.
    if (c.fault == KORVEX_SIM_FAULT_STALL) {
        EXPECT_EQ(next.read.status, TransferStatus::FAILED);  // stays stalled
        EXPECT_TRUE(usb->In_Pipe_Reset().ok());
        const Exchanged after = Exchange(*usb, {0xF0, 0x00}, 2, 40);
        EXPECT_TRUE(after.read.ok());
        EXPECT_EQ(after.read.moved, 2u);
        return;
    }
    // In the late_queued row this exchange is answered by the reply left over from the first one.
    // It passes all the same, because both are two-byte identify replies; the order of queued
    // replies is checked in a test of its own further down.
    ASSERT_TRUE(next.write.ok());
    EXPECT_TRUE(next.read.ok());
    EXPECT_EQ(next.read.moved, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Backend, Faults,
    ::testing::Values(FaultCase{"none", KORVEX_SIM_FAULT_NONE, 0, TransferStatus::OK,
                                TransferStatus::OK, 2, true},
                      FaultCase{"write_fail", KORVEX_SIM_FAULT_WRITE_FAIL, 0,
                                TransferStatus::FAILED, TransferStatus::FAILED, 0, false},
                      FaultCase{"read_fail", KORVEX_SIM_FAULT_READ_FAIL, 0, TransferStatus::OK,
                                TransferStatus::FAILED, 0, true},
                      FaultCase{"short_1", KORVEX_SIM_FAULT_SHORT, 1, TransferStatus::OK,
                                TransferStatus::OK, 1, true},
                      FaultCase{"short_0", KORVEX_SIM_FAULT_SHORT, 0, TransferStatus::OK,
                                TransferStatus::OK, 0, true},
                      FaultCase{"late_in_time", KORVEX_SIM_FAULT_LATE, 10, TransferStatus::OK,
                                TransferStatus::OK, 2, true},
                      FaultCase{"late_past_timeout", KORVEX_SIM_FAULT_LATE, 40, TransferStatus::OK,
                                TransferStatus::TIMED_OUT, 0, true},
                      FaultCase{"silent", KORVEX_SIM_FAULT_SILENT, 0, TransferStatus::OK,
                                TransferStatus::TIMED_OUT, 0, true},
                      FaultCase{"unplug", KORVEX_SIM_FAULT_UNPLUG, 0, TransferStatus::GONE,
                                TransferStatus::GONE, 0, false},
                      FaultCase{"stall", KORVEX_SIM_FAULT_STALL, 0, TransferStatus::OK,
                                TransferStatus::FAILED, 0, true},
                      FaultCase{"late_queued", KORVEX_SIM_FAULT_LATE_QUEUED, 0, TransferStatus::OK,
                                TransferStatus::TIMED_OUT, 0, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The skip count passes over matching requests, not all requests. For command 0x10 the matches are
// at indices 0, 2, 3 and 5, so skipping one hits index 2, and with persist set also 3 and 5. The
// table lists the expected failures for the whole sequence, so a hit on the wrong request shows up
// as well as a missing one.
TEST_F(Transfers, FaultHitsTheKthMatchingRequestOnceOrFromThenOn) {
    struct Case {
        const char* name;
        std::int32_t command;
        std::uint32_t skip;
        bool persist;
        std::vector<bool> failed;  // for requests 0x10 0x20 0x10 0x10 0x60 0x10
    } cases[] = {
        {"any, first", -1, 0, false, {true, false, false, false, false, false}},
        {"any, third", -1, 2, false, {false, false, true, false, false, false}},
        {"0x10, second", 0x10, 1, false, {false, false, true, false, false, false}},
        {"0x10, second on", 0x10, 1, true, {false, false, true, true, false, true}},
        {"0x60", 0x60, 0, true, {false, false, false, false, true, false}},
        {"0x90, never sent", 0x90, 0, true, {false, false, false, false, false, false}},
    };
    const std::vector<std::vector<std::uint8_t>> requests = {{0x10}, {0x20, 1}, {0x10},
                                                             {0x10}, {0x60},    {0x10}};
    for (const Case& c : cases) {
        // Each row needs a unit without the fault armed by the row before it. The reset also
        // restores the default bus timing, so that has to be turned off again.
        KorvexSim_Reset();
        KorvexSim_Bus_Timing_Set(0, 0);
        const auto usb = Open(0);
        KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_READ_FAIL, 0, c.command, c.skip, c.persist);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const Exchanged e = Exchange(*usb, requests[i], 4);
            EXPECT_EQ(e.read.status == TransferStatus::FAILED, c.failed[i])
                << c.name << " request " << i;
        }
    }
}

// There is one armed fault per unit. Had the write failure stayed in force beside the short reply,
// no byte would arrive, so a moved count of 1 shows that it was replaced. NONE ends even a fault
// armed to persist.
TEST_F(Transfers, ArmingReplacesTheEarlierFaultAndNoneDisarms) {
    const auto usb = Open(0);
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_WRITE_FAIL, 0, -1, 0, 1);
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_SHORT, 1, -1, 0, 1);
    EXPECT_EQ(Exchange(*usb, {0xF0, 0}, 2).read.moved, 1u);
    EXPECT_EQ(Exchange(*usb, {0xF0, 0}, 2).read.moved, 1u);
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_NONE, 0, -1, 0, 0);
    EXPECT_EQ(Exchange(*usb, {0xF0, 0}, 2).read.moved, 2u);
}

TEST_F(Transfers, AShortFifoReplyLeavesTheUnsentWordsInTheUnit) {
    KorvexSim_Unit_Counter_Set(0, 1);
    const auto usb = Open(0);
    ASSERT_TRUE(External_Start(*usb));
    KorvexSim_Unit_Clock_Tick(0, 10);
    // Armed for 0xA0 alone, so the status request that follows is not cut short too.
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_SHORT, 7, 0xA0, 0, 0);
    const Exchanged cut = Exchange(*usb, {0xA0, 0, 0, 10}, 20);
    ASSERT_TRUE(cut.read.ok());
    EXPECT_EQ(cut.read.moved, 7u);  // three words and the high byte of the fourth
    const Exchanged status = Exchange(*usb, {0x60}, 4);
    // Seven bytes are three and a half words, and a word sent in part counts as unsent, so 7 of
    // the 10 remain.
    EXPECT_EQ(status.reply, (std::vector<std::uint8_t>{0, 0, 0, 7}));
    const Exchanged rest = Exchange(*usb, {0xA0, 0, 0, 10}, 20);
    EXPECT_EQ(rest.read.moved, 14u);
    // The fourth word is sent again from its start, so its high byte opens this reply just as it
    // closed the cut one. The request asks for 10 words and gets the 7 that are left.
    EXPECT_EQ(rest.reply[0], cut.reply[6]);
    EXPECT_EQ(KorvexSim_Unit_Scans_Taken(0), 10);
}

// A handle belongs to the unit it was opened on, not to the number. After the reset the old handle
// reports GONE while the new unit 0 starts with no handles and no requests, so it can be opened
// even though the old handle object still exists.
TEST_F(Transfers, UnplugAndResetMakeOpenHandlesGone) {
    auto zero = Open(0);
    auto one = Open(1);
    KorvexSim_Unit_Unplug(1);
    std::uint8_t b[2] = {0x10, 0};
    EXPECT_EQ(one->Bulk_Write(b, 1, 100).status, TransferStatus::GONE);
    EXPECT_EQ(one->Bulk_Read(b, 1, 100).status, TransferStatus::GONE);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(1), 1);  // until the handle is released

    ASSERT_TRUE(zero->Bulk_Write(b, 1, 100).ok());
    KorvexSim_Reset();  // the reply never comes: the old unit 0 is gone
    EXPECT_EQ(zero->Bulk_Read(b, 1, 100).status, TransferStatus::GONE);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(0), 0);  // the new unit 0
    EXPECT_EQ(KorvexSim_Unit_Requests(0, -1), 0);
    const auto fresh = Open(0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(Exchange(*fresh, {0x10}, 1).read.ok());
}

// The request is written before the thread is started, so a failed ASSERT cannot return past a
// thread that has not been joined. The silent fault then leaves the read with nothing to wait for
// but its 60 s timeout or the unplug 20 ms later.
TEST_F(Transfers, AnUnplugEndsAWaitingReadAtOnce) {
    const auto usb = Open(0);
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_SILENT, 0, -1, 0, 0);
    std::uint8_t b[1] = {0x10};
    ASSERT_TRUE(usb->Bulk_Write(b, 1, 100).ok());
    std::thread unplug([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        KorvexSim_Unit_Unplug(0);
    });
    const auto start = Clock::now();
    const TransferResult r = usb->Bulk_Read(b, 1, 60000);
    const auto waited = Clock::now() - start;
    unplug.join();
    EXPECT_EQ(r.status, TransferStatus::GONE);
    EXPECT_LT(waited, std::chrono::seconds(30));  // woken, not the whole timeout
}

TEST_F(Transfers, BusTimingDelaysEveryTransferAndIsBoundedByTheTimeout) {
    const auto usb = Open(0);
    KorvexSim_Bus_Timing_Set(20000, 0);  // 20 ms per transfer
    auto start = Clock::now();
    EXPECT_TRUE(Exchange(*usb, {0x10}, 1).read.ok());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
    // The transfer needs 20 ms and is given 10, so it is the write that times out, and no read
    // follows.
    EXPECT_EQ(Exchange(*usb, {0x10}, 1, 10).write.status, TransferStatus::TIMED_OUT);
    EXPECT_EQ(KorvexSim_Unit_Requests(0, -1), 1);  // the cut request never arrived

    KorvexSim_Bus_Timing_Set(0, 1000);  // 1000 bytes/s: 128 bytes take 128 ms
    start = Clock::now();
    Exchanged block = Exchange(*usb, {0xB0}, 128, 1000);
    EXPECT_TRUE(block.read.ok());
    EXPECT_EQ(block.read.moved, 128u);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(128));
    // At 1000 bytes a second, 50 ms let through at most 50 of the 128 bytes. The read times out
    // but still reports the part that arrived, so a timeout does not mean that nothing was moved.
    block = Exchange(*usb, {0xB0}, 128, 50);
    EXPECT_EQ(block.read.status, TransferStatus::TIMED_OUT);
    EXPECT_LE(block.read.moved, 50u);
    EXPECT_GT(block.read.moved, 0u);
}

// The bus keeps its timing over a run of transfers, if not for each one.
TEST(BusTiming, DefaultIsAHighSpeedLink) {
    // Does not use the fixture, whose setup would turn the timing off; the reset here restores the
    // default timing that is being measured.
    KorvexSim_Reset();
    const auto usb = Open(0);
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(Exchange(*usb, {0x10}, 1).read.ok());
    EXPECT_TRUE(Exchange(*usb, {0xB0}, 128).read.ok());
    // 42 transfers of 125 us, plus 130 bytes at 40 MB/s.
    EXPECT_GE(Clock::now() - start,
              std::chrono::microseconds(42 * 125 + 3) - std::chrono::milliseconds(1));
}

// The unit answers in order: a reply whose read gave up is what the next
// read gets, until a reset of the IN pipe throws it away.
TEST_F(Transfers, ALateReplyStaysQueuedUntilTheInPipeIsReset) {
    const auto usb = Open(0);
    KorvexSim_Unit_Pio_Input_Set(0, 0x81);
    ASSERT_EQ(KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_LATE_QUEUED, 0, -1, 0, 0), 0);
    EXPECT_EQ(Exchange(*usb, {0x10}, 1, 30).read.status, TransferStatus::TIMED_OUT);
    EXPECT_EQ(KorvexSim_Unit_Replies_Queued(0), 1);
    KorvexSim_Unit_Pio_Input_Set(0, 0x42);
    Exchanged next = Exchange(*usb, {0x10}, 1, 30);
    ASSERT_TRUE(next.read.ok());
    // With no sequence number in the replies, a caller cannot tell that it is one reply behind.
    // Each further exchange would stay one behind, until the reset below drops the waiting byte.
    EXPECT_EQ(next.reply[0], 0x81);                  // the old reply, taken as this one's
    EXPECT_EQ(KorvexSim_Unit_Replies_Queued(0), 1);  // and this one's waits

    const TransferResult reset = usb->In_Pipe_Reset();
    EXPECT_TRUE(reset.ok());
    EXPECT_EQ(reset.moved, 1u);
    EXPECT_EQ(KorvexSim_Unit_Replies_Queued(0), 0);
    next = Exchange(*usb, {0x10}, 1, 30);
    ASSERT_TRUE(next.read.ok());
    EXPECT_EQ(next.reply[0], 0x42);

    // One that arrives only after the reset still reaches the next read. It
    // comes 300 ms late, so that the reset is made before it even on a
    // loaded machine.
    KorvexSim_Unit_Id_Set(0, 0x77);
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_LATE_QUEUED, 300, -1, 0, 0);
    EXPECT_EQ(Exchange(*usb, {0xF0, 0}, 2, 20).read.status, TransferStatus::TIMED_OUT);
    EXPECT_EQ(usb->In_Pipe_Reset().moved, 0u);
    const auto began = Clock::now();
    // Two bytes are asked for, though the request is answered with one, because the reply that
    // comes first is the late identify reply, which is two bytes long.
    next = Exchange(*usb, {0x10}, 2, 2000);
    EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(10));
    ASSERT_TRUE(next.read.ok());
    EXPECT_EQ(next.reply, (std::vector<std::uint8_t>{0x77, 0x00}));
}

// A FIFO read that times out on a slow bus after part of its reply: the
// rest stays in the pipe, and the reset throws it away with its words.
TEST_F(Transfers, TheResetThrowsAwayTheRestOfATimedOutReplyWithItsWords) {
    // At 20 bytes a millisecond the 50 ms read gets about 1000 of the 2000 bytes. The delay is
    // then turned off so the reset can drain the rest at once. Together the two must account for
    // the whole reply, and the status shows no words left: they had gone out with the reply and
    // cannot be read again, unlike those held back by a SHORT fault.
    KorvexSim_Unit_Counter_Set(0, 1);
    const auto usb = Open(0);
    ASSERT_TRUE(External_Start(*usb));
    KorvexSim_Unit_Clock_Tick(0, 1000);
    KorvexSim_Bus_Timing_Set(0, 20000);  // 20 bytes a millisecond
    const Exchanged cut = Exchange(*usb, {0xA0, 0, 0x03, 0xE8}, 2000, 50);
    EXPECT_EQ(cut.read.status, TransferStatus::TIMED_OUT);
    EXPECT_GT(cut.read.moved, 0u);
    EXPECT_LT(cut.read.moved, 2000u);
    KorvexSim_Bus_Timing_Set(0, 0);
    const TransferResult reset = usb->In_Pipe_Reset();
    EXPECT_TRUE(reset.ok());
    EXPECT_EQ(cut.read.moved + reset.moved, 2000u);
    EXPECT_EQ(Exchange(*usb, {0x60}, 4).reply, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

// The reset drains as a real one does, and gives up as a real one does:
// after half a second with the rest of a long reply still coming on a slow
// bus, having thrown away what came by then.
TEST_F(Transfers, TheResetGivesUpOnAReplyThatKeepsComing) {
    // The full reply is 40000 bytes and would take about 2 s at this rate, far beyond the drain
    // limit. The slow timing is left on during the reset, so it has to give up with bytes still to
    // come. The sum of both moved counts stays below 40000 to prove that.
    KorvexSim_Unit_Counter_Set(0, 1);
    const auto usb = Open(0);
    ASSERT_TRUE(External_Start(*usb));
    KorvexSim_Unit_Clock_Tick(0, 20000);
    KorvexSim_Bus_Timing_Set(0, 20000);  // 20 bytes a millisecond
    const Exchanged cut = Exchange(*usb, {0xA0, 0, 0x4E, 0x20}, 40000, 50);  // 20000 words
    EXPECT_EQ(cut.read.status, TransferStatus::TIMED_OUT);
    const auto began = Clock::now();
    const TransferResult reset = usb->In_Pipe_Reset();
    const auto took = Clock::now() - began;
    EXPECT_EQ(reset.status, TransferStatus::FAILED);
    EXPECT_GE(took, std::chrono::milliseconds(platform::IN_PIPE_DRAIN_LIMIT_MS));
    EXPECT_LT(took, std::chrono::milliseconds(2 * platform::IN_PIPE_DRAIN_LIMIT_MS));
    EXPECT_GT(reset.moved, 0u);
    EXPECT_LT(cut.read.moved + reset.moved, 40000u);
}

// A LATE_QUEUED reply that has not come when the IN pipe is reset comes its
// delay after the reset, so that it always comes after it.
TEST_F(Transfers, AQueuedLateReplyComesItsDelayAfterTheReset) {
    // The read gives up after 20 ms and the reset finds nothing to throw away. The delay is
    // measured from the reset, not from the request, so a caller cannot avoid the late reply by
    // resetting quickly. The end time is taken after the reset has returned, and the 1 ms allowed
    // below covers that small shift.
    const auto usb = Open(0);
    KorvexSim_Unit_Id_Set(0, 0x66);
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_LATE_QUEUED, 80, -1, 0, 0);
    EXPECT_EQ(Exchange(*usb, {0xF0, 0}, 2, 20).read.status, TransferStatus::TIMED_OUT);
    const TransferResult reset = usb->In_Pipe_Reset();
    const auto reset_end = Clock::now();
    EXPECT_TRUE(reset.ok());
    EXPECT_EQ(reset.moved, 0u);
    std::uint8_t reply[2] = {0, 0};
    const TransferResult late = usb->Bulk_Read(reply, 2, 1000);
    ASSERT_TRUE(late.ok());
    EXPECT_GE(Clock::now() - reset_end,
              std::chrono::milliseconds(80) - std::chrono::milliseconds(1));
    EXPECT_EQ(reply[0], 0x66);
}

// What the platform's USB stack makes of a reply longer than the read.
TEST_F(Transfers, SurplusReplyBytesBehaveAsOnThePlatform) {
    KorvexSim_Unit_Counter_Set(0, 1);
    const auto usb = Open(0);
    // Shorter than a packet: the read fails as an overflow and the rest of
    // the packet is lost (libusb on Linux; WinUSB with partial reads off).
    Exchanged e = Exchange(*usb, {0xF0, 0}, 1);
    EXPECT_EQ(e.read.moved, 1u);
    EXPECT_EQ(e.read.status, TransferStatus::FAILED);
    std::uint8_t rest[2] = {0xEE, 0xEE};
    EXPECT_EQ(usb->Bulk_Read(rest, 2, 20).status, TransferStatus::TIMED_OUT);
    // Whole packets: on Linux the read completes and the rest comes with the
    // next one; WinUSB fails it too.
    ASSERT_TRUE(External_Start(*usb));
    KorvexSim_Unit_Clock_Tick(0, 600);
    // 0x0258 is 600 words, or 1200 bytes. The first read takes 512, and the 688 left over must
    // come with the next read on either platform, even where the first one was reported as failed.
    e = Exchange(*usb, {0xA0, 0, 0x02, 0x58}, 512);
    EXPECT_EQ(e.read.moved, 512u);
    std::vector<std::uint8_t> words(2000);
    const TransferResult tail = usb->Bulk_Read(words.data(), words.size(), 20);
    EXPECT_TRUE(tail.ok());
    EXPECT_EQ(tail.moved, 1200u - 512u);
#if defined(_WIN32)
    EXPECT_EQ(e.read.status, TransferStatus::FAILED);
#else
    EXPECT_TRUE(e.read.ok());
#endif
}

TEST_F(Transfers, JunkInTheIgnoredStatusBitsAndASettableSampleMemory) {
    const auto usb = Open(0);
    ASSERT_EQ(KorvexSim_Unit_Status_Junk_Set(0, 0xFF, 0xFF), 0);
    ASSERT_EQ(KorvexSim_Unit_Sample_Memory_Set(0, KORVEX_SIM_SAMPLE_MEMORY_WORDS_MAX), 0);
    ASSERT_TRUE(External_Start(*usb));
    KorvexSim_Unit_Clock_Tick(0, 250000);  // more than the largest read
    // Each status bit outside the overflow flag and the 18-bit count is set to junk here. 0xEF has
    // just the overflow bit 0x10 clear, and 250000 is 0x3D090, so its top two bits share the
    // second byte with junk. A reader has to mask both bytes.
    EXPECT_EQ(Exchange(*usb, {0x60}, 4).reply,
              (std::vector<std::uint8_t>{0xEF, 0xFC | 0x03, 0xD0, 0x90}));  // 250000, no overflow
    // Brings the total to one word more than the memory holds, which is what sets the overflow
    // bit.
    KorvexSim_Unit_Clock_Tick(0, KORVEX_SIM_SAMPLE_MEMORY_WORDS_MAX - 250000 + 1);
    EXPECT_EQ(Exchange(*usb, {0x60}, 4).reply,
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));  // full, overflowed
    KorvexSim_Unit_Status_Junk_Set(0, 0, 0);
    // Setting the size drops the stored words and clears the overflow, so the status is all zero
    // again.
    ASSERT_EQ(KorvexSim_Unit_Sample_Memory_Set(0, 10), 0);  // empties it
    EXPECT_EQ(Exchange(*usb, {0x60}, 4).reply, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST_F(Transfers, ControlFunctionsReachTheModel) {
    KorvexSim_Unit_Id_Set(1, 9);
    KorvexSim_Unit_Pio_Input_Set(1, 0xA5);
    KorvexSim_Unit_Raw_Set(1, 12, 0x8123);
    const auto usb = Open(1);
    EXPECT_EQ(Exchange(*usb, {0xF0, 0}, 2).reply[0], 9);
    EXPECT_EQ(Exchange(*usb, {0x10}, 1).reply[0], 0xA5);
    // The raw value 0x8123 comes back high byte first and as it was set.
    EXPECT_EQ(Exchange(*usb, {0x70, 0x94}, 2).reply, (std::vector<std::uint8_t>{0x81, 0x23}));
    ASSERT_EQ(KorvexSim_Unit_Signal_Set(1, 12, KORVEX_SIM_DC, 0, 0, 0.0), 0);
    // The raw value had its top bit set, so finding the bit clear shows that the signal has taken
    // the raw value's place.
    EXPECT_EQ(Exchange(*usb, {0x70, 0x94}, 2).reply[0] & 0x80, 0);

    std::uint8_t block[128];
    ASSERT_EQ(KorvexSim_Unit_Calibration_Get(1, block), 0);
    EXPECT_EQ(std::memcmp(block, "CAL", 3), 0);
    EXPECT_EQ(Exchange(*usb, {0xB0}, 128).reply, std::vector<std::uint8_t>(block, block + 128));

    std::vector<std::uint8_t> start(23, 0);
    // Two positions on the external clock: four ticks make four scans, which the status reports as
    // eight words.
    start[0] = 0x80, start[1] = 2, start[2] = 0x08, start[3] = 0x28, start[18] = 1;
    Exchange(*usb, start, 1);
    EXPECT_EQ(KorvexSim_Unit_Sampling(1), 1);
    KorvexSim_Unit_Clock_Tick(1, 4);
    EXPECT_EQ(KorvexSim_Unit_Scans_Taken(1), 4);
    EXPECT_EQ(Exchange(*usb, {0x60}, 4).reply, (std::vector<std::uint8_t>{0, 0, 0, 8}));
    Exchange(*usb, {0x90}, 1);
    EXPECT_EQ(KorvexSim_Unit_Sampling(1), 0);
}

TEST_F(Transfers, ControlFunctionsRefuseUnknownHandlesAndBadArguments) {
    std::uint8_t byte = 0;
    std::uint8_t block[128];
    // With the two default units, 2 is the first unused handle, and -1 and 1000 lie well outside.
    // The other arguments are mostly valid, so the refusal comes from the handle.
    for (std::int32_t h : {-1, 2, 1000}) {
        EXPECT_EQ(KorvexSim_Unit_Path_Set(h, "x"), -1);
        EXPECT_EQ(KorvexSim_Unit_Path_Fail(h, 1), -1);
        EXPECT_EQ(KorvexSim_Unit_Open_Fail(h, 1), -1);
        EXPECT_EQ(KorvexSim_Unit_Id_Set(h, 1), -1);
        EXPECT_EQ(KorvexSim_Unit_Unplug(h), -1);
        EXPECT_EQ(KorvexSim_Unit_Calibration_Set(h, block, 128), -1);
        EXPECT_EQ(KorvexSim_Unit_Calibration_Get(h, block), -1);
        EXPECT_EQ(KorvexSim_Unit_Signal_Set(h, 0, KORVEX_SIM_DC, 0, 0, 0), -1);
        EXPECT_EQ(KorvexSim_Unit_Raw_Set(h, 0, 0), -1);
        EXPECT_EQ(KorvexSim_Unit_Counter_Set(h, 1), -1);
        EXPECT_EQ(KorvexSim_Unit_Pio_Input_Set(h, 1), -1);
        EXPECT_EQ(KorvexSim_Unit_Pio_Output_Get(h, &byte), -1);
        EXPECT_EQ(KorvexSim_Unit_Clock_Rate_Set(h, 1.0), -1);
        EXPECT_EQ(KorvexSim_Unit_Clock_Tick(h, 1), -1);
        EXPECT_EQ(KorvexSim_Unit_Trigger_Level_Set(h, 1), -1);
        EXPECT_EQ(KorvexSim_Unit_Trigger_Pulse(h, 0, 1), -1);
        EXPECT_EQ(KorvexSim_Unit_Trigger_Train(h, 0, 2, 1), -1);
        EXPECT_EQ(KorvexSim_Unit_Scans_Taken(h), -1);
        EXPECT_EQ(KorvexSim_Unit_Sampling(h), -1);
        EXPECT_EQ(KorvexSim_Unit_Fault_Set(h, KORVEX_SIM_FAULT_SILENT, 0, -1, 0, 0), -1);
        EXPECT_EQ(KorvexSim_Unit_Requests(h, -1), -1);
        EXPECT_EQ(KorvexSim_Unit_Last_Request(h, block, 128), -1);
        EXPECT_EQ(KorvexSim_Unit_Handles_Open(h), -1);
        EXPECT_EQ(KorvexSim_Unit_Replies_Queued(h), -1);
        EXPECT_EQ(KorvexSim_Unit_Cpu_Ns(h), -1);
        EXPECT_EQ(KorvexSim_Unit_Sample_Memory_Set(h, 100), -1);
        EXPECT_EQ(KorvexSim_Unit_Status_Junk_Set(h, 0, 0), -1);
    }
    // From here the handle is valid and one argument is just out of range: channel 16 where 15 is
    // the highest, an unknown waveform, an infinite amplitude, a negative rate.
    EXPECT_EQ(KorvexSim_Unit_Signal_Set(0, 16, KORVEX_SIM_DC, 0, 0, 0), -1);
    EXPECT_EQ(KorvexSim_Unit_Signal_Set(0, 0, 5, 0, 0, 0), -1);
    EXPECT_EQ(KorvexSim_Unit_Signal_Set(0, 0, KORVEX_SIM_SINE, 1.0 / 0.0, 1, 0), -1);
    EXPECT_EQ(KorvexSim_Unit_Raw_Set(0, 16, 0), -1);
    EXPECT_EQ(KorvexSim_Unit_Clock_Rate_Set(0, -1.0), -1);
    EXPECT_EQ(KorvexSim_Unit_Fault_Set(0, 9, 0, -1, 0, 0), -1);
    EXPECT_EQ(KorvexSim_Unit_Sample_Memory_Set(0, 0), -1);
    EXPECT_EQ(KorvexSim_Unit_Sample_Memory_Set(0, KORVEX_SIM_SAMPLE_MEMORY_WORDS_MAX + 1), -1);
    // Commands are one byte, with -1 standing for any, so 256 and -2 are the nearest values
    // outside on each side.
    EXPECT_EQ(KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_SILENT, 0, 256, 0, 0), -1);
    EXPECT_EQ(KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_SILENT, 0, -2, 0, 0), -1);
    EXPECT_EQ(KorvexSim_Unit_Requests(0, 256), -1);
    // A null pointer is refused when it comes with a length. With length 0 it is accepted, both
    // for an empty calibration block and for asking the length of the last request, as earlier
    // tests do.
    EXPECT_EQ(KorvexSim_Unit_Calibration_Set(0, nullptr, 1), -1);
    EXPECT_EQ(KorvexSim_Unit_Calibration_Get(0, nullptr), -1);
    EXPECT_EQ(KorvexSim_Unit_Pio_Output_Get(0, nullptr), -1);
    EXPECT_EQ(KorvexSim_Unit_Last_Request(0, nullptr, 4), -1);
    // Handles of removed units are unknown; numbering starts again.
    KorvexSim_Units_Remove_All();
    EXPECT_EQ(KorvexSim_Unit_Id_Set(0, 1), -1);
    EXPECT_EQ(KorvexSim_Units_Present(), 0);
    // Numbering restarts at 0, so a handle kept from before the removal would now mean a different
    // unit.
    EXPECT_EQ(KorvexSim_Unit_Add(250), 0);
}

}  // namespace
}  // namespace korvex::sim::testing
