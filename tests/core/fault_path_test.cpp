// SPDX-License-Identifier: MIT
// Acquisition on the fault paths, through the exports: reads that end inside
// a scan, reads that fail or time out, units that answer polls but not reads.
// On the external clock every scan's number is known, and the counter signal
// makes each word tell its scan and list position, so a shifted, dropped or
// repeated word shows.
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "core/unit_exchange.h"

namespace korvex::testing {
namespace {

constexpr int CMD_FIFO_STATUS = 0x60;
constexpr int CMD_FIFO_READ = 0xA0;

class FaultPath : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        KorvexSim_Bus_Timing_Set(0, 0);
        KorvexSim_Unit_Counter_Set(0, 1);
        ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    }
    // Waits until the unit has received `reads` sample reads.
    static void Reads_Wait(std::int64_t reads) {
        for (int i = 0; i < 2500 && KorvexSim_Unit_Requests(0, CMD_FIFO_READ) < reads; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GE(KorvexSim_Unit_Requests(0, CMD_FIFO_READ), reads);
    }
    static std::uint8_t Overflow() {
        std::uint8_t state = 0, overflow = 0xFF;
        std::int32_t count = 0;
        EXPECT_EQ(Korvex_Status_Read(0, &state, &overflow, &count), KORVEX_STATUS_OK);
        return overflow;
    }
};

// The first read is cut at every byte offset of a scan, less than one scan
// and one scan and more; the words of the cut scan are completed by the next
// read, so every later scan stays whole and in place.
TEST_F(FaultPath, ReadCutInsideAScanKeepsTheStreamAligned) {
    for (const int positions : {1, 2, 3, 16}) {
        for (int cut = 1; cut < 4 * positions; ++cut) {
            SCOPED_TRACE(::testing::Message()
                         << positions << " positions, first read cut to " << cut << " bytes");
            SamplingSettings s = Ticked_Settings(positions, TRIGGER_SOFTWARE, 0, 40);
            KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_SHORT, static_cast<std::uint32_t>(cut),
                                     CMD_FIFO_READ, 0, 0);
            const std::int64_t reads = KorvexSim_Unit_Requests(0, CMD_FIFO_READ);
            ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
            Korvex_Sampling_Trigger(0);
            KorvexSim_Unit_Clock_Tick(0, 10);
            Reads_Wait(reads + 1);
            KorvexSim_Unit_Clock_Tick(0, 10);
            ASSERT_TRUE(Ready_Wait(0, 20)) << Ready_Count(0);
            Expect_Counter_Scans(Fetch(0, positions, 40), 0);
            EXPECT_EQ(Overflow(), 0);
            ASSERT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_OK);
            ASSERT_EQ(Korvex_Memory_Clear(0), KORVEX_STATUS_OK);
        }
    }
}

// A read that times out after part of its reply arrived (a slow bus): what
// arrived is stored as for a short reply, and the run goes on aligned. Words
// of the reply that the IN pipe's resynchronisation had to discard may be
// missing after them, but only with the overflow flag set.
TEST_F(FaultPath, ReadTimedOutPartWayStoresWhatArrived) {
    constexpr std::int32_t SCANS = 80000, ARRIVED = 66000;
    SamplingSettings s = Ticked_Settings(1, TRIGGER_SOFTWARE, 0, SCANS);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    Korvex_Sampling_Trigger(0);
    // 100 kB/s: a read of 80000 words (160000 bytes) would take 1.6 s and
    // times out after 1.32 s with 132000 bytes through; the reset drains the
    // rest at that rate, within its half second.
    KorvexSim_Bus_Timing_Set(0, 100000);
    KorvexSim_Unit_Clock_Tick(0, SCANS);
    // The first read has timed out and what came of it is stored.
    ASSERT_TRUE(Ready_Wait(0, ARRIVED, std::chrono::milliseconds(5000)) || Ready_Count(0) > ARRIVED)
        << Ready_Count(0);
    KorvexSim_Bus_Timing_Set(0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_OK);
    ASSERT_TRUE(State_Wait(0, SAMPLING_STOPPED));
    const auto scans = Fetch(0, 1, SCANS);
    ASSERT_GE(scans[0].size(), static_cast<std::size_t>(ARRIVED))
        << "the words that arrived before the timeout were dropped";
    // Scan s reads s mod 4096: in order, none twice, a gap only with the flag.
    Expect_Counter_Scans({{scans[0].begin(), scans[0].begin() + ARRIVED}}, 0);
    bool whole = scans[0].size() == static_cast<std::size_t>(SCANS);
    for (std::size_t i = ARRIVED; i < scans[0].size() && whole; ++i)
        whole = scans[0][i] == Counter_Code(static_cast<std::int64_t>(i), 1, 0);
    if (!whole) {
        EXPECT_EQ(Overflow(), 1) << "scans lost without the overflow flag";
    }
}

// The same read cut inside a word (132001 bytes of 160000 at 100001
// bytes/s; the rest is short enough for the reset to drain at that rate):
// the word whose high byte arrived and whose low byte was discarded is lost
// with the rest, and the scans that follow the loss are whole and in place.
TEST_F(FaultPath, ReadTimedOutInsideAWordStaysAligned) {
    constexpr std::int32_t SCANS = 40000, LATER = 1000, ARRIVED = 33000;
    SamplingSettings s = Ticked_Settings(2, TRIGGER_SOFTWARE, 0, SCANS + LATER);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    Korvex_Sampling_Trigger(0);
    KorvexSim_Bus_Timing_Set(0, 100001);
    KorvexSim_Unit_Clock_Tick(0, SCANS);
    ASSERT_TRUE(Ready_Wait(0, ARRIVED, std::chrono::milliseconds(5000))) << Ready_Count(0);
    KorvexSim_Bus_Timing_Set(0, 0);
    KorvexSim_Unit_Clock_Tick(0, LATER);
    ASSERT_TRUE(Ready_Wait(0, ARRIVED + LATER));
    ASSERT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_OK);
    ASSERT_TRUE(State_Wait(0, SAMPLING_STOPPED));
    auto scans = Fetch(0, 2, SCANS + LATER);
    ASSERT_EQ(scans[0].size(), static_cast<std::size_t>(ARRIVED + LATER));
    EXPECT_EQ(Overflow(), 1);
    std::vector<std::vector<std::int16_t>> later(2);
    for (int k = 0; k < 2; ++k) later[k].assign(scans[k].begin() + ARRIVED, scans[k].end());
    for (int k = 0; k < 2; ++k) scans[k].resize(ARRIVED);
    Expect_Counter_Scans(scans, 0);
    Expect_Counter_Scans(later, SCANS);
}

// A reply later than the quiet time is not caught by it: the digital
// output's, made between the worker's poll and its sample read, is what that
// read takes, 1 byte where 90 were asked. The cross-check finds the read's
// own reply behind it: nothing of that read is stored, and the run ends with
// the loss flagged.
TEST_F(FaultPath, AReplyLaterThanTheQuietTimeIsNeverStoredAsSamples) {
    SamplingSettings s = Ticked_Settings(3, TRIGGER_SOFTWARE, 0, 100);
    s.interval_us = 300000;  // a pause of 331 ms between each poll and its read
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    Korvex_Sampling_Trigger(0);
    KorvexSim_Unit_Clock_Tick(0, 10);
    ASSERT_TRUE(Ready_Wait(0, 10));
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_LATE_QUEUED, LATE_REPLY_QUIET_MS + 400, 0x20, 0,
                             0);
    KorvexSim_Unit_Clock_Tick(0, 10);
    const std::int64_t polls = KorvexSim_Unit_Requests(0, CMD_FIFO_STATUS);
    while (KorvexSim_Unit_Requests(0, CMD_FIFO_STATUS) == polls)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Korvex_Pio_Write(0, 1), KORVEX_STATUS_TRANSFER_FAILED);
    ASSERT_TRUE(State_Wait(0, SAMPLING_STOPPED, std::chrono::milliseconds(4000)));
    EXPECT_EQ(Overflow(), 1);
    EXPECT_EQ(KorvexSim_Unit_Requests(0, CMD_FIFO_READ), 2);
    const auto scans = Fetch(0, 3, 100);
    ASSERT_EQ(scans[0].size(), 10u);
    Expect_Counter_Scans(scans, 0);
}

// A backlog beyond the largest read, with junk in the status bits the
// library must ignore: the first read takes 199998 words (whole scans of
// three positions), the rest follows, every scan in place, no overflow.
TEST_F(FaultPath, ReadCapAndJunkStatusBits) {
    constexpr std::int32_t SCANS = 83000;  // 249000 words
    ASSERT_EQ(KorvexSim_Unit_Sample_Memory_Set(0, 250000), 0);
    ASSERT_EQ(KorvexSim_Unit_Status_Junk_Set(0, 0xEF, 0xFC), 0);
    SamplingSettings s = Ticked_Settings(3, TRIGGER_SOFTWARE, 0, SCANS);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    Korvex_Sampling_Trigger(0);
    KorvexSim_Unit_Clock_Tick(0, SCANS);
    ASSERT_TRUE(State_Wait(0, SAMPLING_STOPPED)) << Ready_Count(0);
    EXPECT_GE(KorvexSim_Unit_Requests(0, CMD_FIFO_READ), 2);  // no read beyond the cap
    EXPECT_EQ(Overflow(), 0);
    const auto scans = Fetch(0, 3, SCANS);
    ASSERT_EQ(scans[0].size(), static_cast<std::size_t>(SCANS));
    Expect_Counter_Scans(scans, 0);
}

// A unit that answers every poll but fails every read ends the run as a
// silent one does, and what was stored before stays fetchable.
TEST_F(FaultPath, UnitFailingEveryReadEndsTheRun) {
    SamplingSettings s = Ticked_Settings(2, TRIGGER_SOFTWARE, 0, 100);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    Korvex_Sampling_Trigger(0);
    KorvexSim_Unit_Clock_Tick(0, 5);
    ASSERT_TRUE(Ready_Wait(0, 5));
    for (const int fault : {KORVEX_SIM_FAULT_READ_FAIL, KORVEX_SIM_FAULT_SHORT}) {
        // SHORT with 0 bytes: every read answers, with nothing.
        KorvexSim_Unit_Fault_Set(0, fault, 0, CMD_FIFO_READ, 0, 1);
        KorvexSim_Unit_Clock_Tick(0, 5);
        if (fault == KORVEX_SIM_FAULT_SHORT) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::uint8_t state = 0, overflow = 0;
        std::int32_t count = 0;
        ASSERT_EQ(Korvex_Status_Read(0, &state, &overflow, &count), KORVEX_STATUS_OK);
        ASSERT_EQ(state, SAMPLING_TRIGGERED) << "ended before a second of failures";
    }
    ASSERT_TRUE(State_Wait(0, SAMPLING_STOPPED, std::chrono::milliseconds(4000)));
    Expect_Counter_Scans(Fetch(0, 2, 100), 0);
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_NONE, 0, -1, 0, 0);
    EXPECT_EQ(Korvex_Memory_Clear(0), KORVEX_STATUS_OK);
}

// The second a unit may stay silent is counted from the start of the first
// failed transfer, a long read included: a read that times out after more
// than a second ends the run at once, with no further poll.
TEST_F(FaultPath, SilenceIsCountedFromTheFirstFailedTransfer) {
    SamplingSettings s = Ticked_Settings(2, TRIGGER_SOFTWARE, 0, 100);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    Korvex_Sampling_Trigger(0);
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_SILENT, 0, -1, 1,
                             1);  // the poll answers, then nothing
    // 120000 words: the read's timeout is 1000 ms + 480 ms.
    const std::int64_t polls_before = KorvexSim_Unit_Requests(0, CMD_FIFO_STATUS);
    KorvexSim_Unit_Clock_Tick(0, 60000);
    Reads_Wait(1);
    const std::int64_t polls_at_read = KorvexSim_Unit_Requests(0, CMD_FIFO_STATUS);
    EXPECT_GT(polls_at_read, polls_before);
    ASSERT_TRUE(State_Wait(0, SAMPLING_STOPPED, std::chrono::milliseconds(4000)));
    EXPECT_EQ(KorvexSim_Unit_Requests(0, CMD_FIFO_STATUS), polls_at_read);
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_NONE, 0, -1, 0, 0);
    EXPECT_EQ(Korvex_Memory_Clear(0), KORVEX_STATUS_OK);
}

}  // namespace
}  // namespace korvex::testing
