// SPDX-License-Identifier: MIT
// Continuous acquisition through the exports: states, triggers, fetching,
// start failures, release, and units that fail during a run. The counter
// signal makes every scan checkable: position k of scan s reads
// (s * positions + k) mod 4096.
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "core/fault_hooks/resource_fault_countdown.h"

namespace korvex::testing {
namespace {

// Runs acquisitions on simulated unit 0 and checks the fetched scans against the counter signal.
// The usual path is to start, send clock ticks, wait until the library's worker thread has stored
// the scans, then fetch and compare. Ticks fix exactly how many scans exist, so expected scan
// numbers can be worked out by hand; two tests let the unit sample at its own pace instead. Since
// the worker runs on its own, tests poll with a time limit or pause before they look. Faults are
// set before the call or transfer they are meant to hit.
constexpr int CMD_FIFO_READ = 0xA0;
constexpr int CMD_SAMPLING_START = 0x80;

// Gives each test unit 0 open and with its counter signal on. The helpers read that unit through
// the exported calls only, so they see what a caller of the library would see.
class Acquisition : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        KorvexSim_Unit_Counter_Set(0, 1);
        ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    }
    SamplingSettings Ticked(int positions, int mode, int pretrigger, int samples) {
        return Ticked_Settings(positions, mode, pretrigger, samples);
    }
    std::int32_t Count() { return Ready_Count(0); }
    // Starts from 0xFF so that a state the library did not write stands out in a failed
    // comparison.
    std::uint8_t State() {
        std::uint8_t state = 0xFF, overflow = 0;
        std::int32_t count = -1;
        EXPECT_EQ(Korvex_Status_Read(0, &state, &overflow, &count), KORVEX_STATUS_OK);
        return state;
    }
    // Waits until the worker has stored `scans` unread scans after the trigger.
    void Count_Wait(std::int32_t scans) { ASSERT_TRUE(Ready_Wait(0, scans)) << Count(); }
};

TEST_F(Acquisition, SoftwareTriggeredRunThroughEveryState) {
    SamplingSettings s = Ticked(2, TRIGGER_SOFTWARE, 3, 8);
    ASSERT_EQ(Korvex_Sampling_Trigger(0), KORVEX_STATUS_OK);  // before the start: cleared by it
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    EXPECT_EQ(State(), SAMPLING_WAITING);
    EXPECT_EQ(Count(), 0);
    KorvexSim_Unit_Clock_Tick(0, 20);
    // Gives the worker time to take in scans 0 to 19, so that the two checks below would notice a
    // trigger that fired by mistake.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(State(), SAMPLING_WAITING);  // the early request did not fire
    EXPECT_EQ(Count(), 0);                 // whatever the rings hold
    ASSERT_EQ(Korvex_Sampling_Trigger(0), KORVEX_STATUS_OK);
    KorvexSim_Unit_Clock_Tick(0, 1);  // scan 20 fires
    ASSERT_TRUE(State_Wait(0, SAMPLING_TRIGGERED));
    Count_Wait(4);  // three history scans and the triggering one
    // Only four of these ten scans are kept: 3 history scans, the trigger and s21 to s24 make up
    // the 8 asked for, and the run then stops by itself.
    KorvexSim_Unit_Clock_Tick(0, 10);
    ASSERT_TRUE(State_Wait(0, SAMPLING_STOPPED));
    EXPECT_EQ(Count(), 8);
    const auto scans = Fetch(0, 2, 100);
    ASSERT_EQ(scans[0].size(), 8u);
    Expect_Counter_Scans(scans, 17);  // s17..s19 history, s20 the trigger, s21..s24
    EXPECT_EQ(Korvex_Memory_Clear(0), KORVEX_STATUS_OK);
    // A second release with nothing left to free must succeed as well.
    EXPECT_EQ(Korvex_Memory_Clear(0), KORVEX_STATUS_OK);
    std::uint16_t status = 0;
    Fetch(0, 2, 1, &status);
    EXPECT_EQ(status, KORVEX_STATUS_NOT_PREPARED);
    EXPECT_EQ(State(), SAMPLING_STOPPED);
    EXPECT_EQ(Count(), 0);
}

TEST_F(Acquisition, FetchingBeforeTheTriggerAndAfterAStop) {
    SamplingSettings s = Ticked(3, TRIGGER_SOFTWARE, 2, 16);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    KorvexSim_Unit_Clock_Tick(0, 5);
    std::vector<std::vector<std::int16_t>> scans;
    // A fetch may find only part of the five scans stored, so the pieces are joined per position
    // until five are there, for at most about a second.
    for (int i = 0; i < 500 && (scans.empty() || scans[0].size() < 5); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto more = Fetch(0, 3, 5);
        if (scans.empty()) scans = more;
        else
            for (int k = 0; k < 3; ++k)
                scans[k].insert(scans[k].end(), more[k].begin(), more[k].end());
    }
    ASSERT_EQ(scans[0].size(), 5u);
    Expect_Counter_Scans(scans, 0);
    KorvexSim_Unit_Clock_Tick(0, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_OK);
    EXPECT_EQ(State(), SAMPLING_STOPPED);
    EXPECT_EQ(Count(), 16);  // full rings before the trigger hold the newest scans
    // 5 + 30 ticks made s0 to s34; the ring of 16 keeps the last ones, so the first scan fetched
    // is 35 - 16 = s19.
    Expect_Counter_Scans(Fetch(0, 3, 16), 35 - 16);
}

// The level modes fire on a scan beyond the level, not on one equal to it: for a rising level of
// 2000, s1000 reads exactly 2000 and s1001, reading 2002, is the trigger. The first scan delivered
// is the trigger scan less the pretrigger count, here 1001 - 10 = s991. Each case counts its scans
// anew from its own start.
TEST_F(Acquisition, EdgeAndExternalTriggersPlaceTheTriggeringScan) {
    struct Case {
        int mode, level, pretrigger;
        std::int64_t trigger_scan;  // as the counter has it
    };
    // Position 0 reads 2s mod 4096 with 2 positions: 2000 at s1000, 2002 at s1001.
    const Case cases[] = {
        {TRIGGER_RISING, 2000, 10, 1001},    {TRIGGER_ABOVE, 3000, 0, 1501},
        {TRIGGER_FALLING, 100, 5, 2048 + 0},  // the counter wraps from 4094 to 0 at s2048
        {TRIGGER_EXTERNAL, 0, 7, 700},       {TRIGGER_EXTERNAL_ALT, 0, 1, 90},
    };
    for (const Case& c : cases) {
        SamplingSettings s = Ticked(2, c.mode, c.pretrigger, 64);
        s.trigger_level = static_cast<std::int16_t>(c.level);
        s.trigger_channel = 0;
        KorvexSim_Unit_Trigger_Level_Set(0, 0);
        KorvexSim_Unit_Trigger_Pulse(0, static_cast<std::uint64_t>(c.trigger_scan), 3);
        ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
        // Enough for the latest case: its trigger at s2048 with 5 history scans needs scans up to
        // s2106.
        KorvexSim_Unit_Clock_Tick(0, 4000);
        ASSERT_TRUE(State_Wait(0, SAMPLING_STOPPED)) << c.mode;
        const auto scans = Fetch(0, 2, 64);
        ASSERT_EQ(scans[0].size(), 64u) << c.mode;
        Expect_Counter_Scans(scans, c.trigger_scan - c.pretrigger);
        ASSERT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_OK);
    }
}

// With a ring of 10 and 8 scans already read, s8 to s12 lie in slots 8, 9, 0, 1 and 2, so one
// fetch has to copy two pieces.
TEST_F(Acquisition, FetchSplitsAtTheRingsEndAndKeepsBlockTails) {
    SamplingSettings s = Ticked(2, TRIGGER_SOFTWARE, 0, 10);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    Korvex_Sampling_Trigger(0);
    KorvexSim_Unit_Clock_Tick(0, 8);
    Count_Wait(8);
    Expect_Counter_Scans(Fetch(0, 2, 8), 0);  // read_pos now 8
    KorvexSim_Unit_Clock_Tick(0, 5);
    Count_Wait(5);
    std::vector<std::int16_t> planar(12, -7);
    // On entry the count is both the number of scans wanted and the width of each position's
    // block; on return it is the number delivered. With 6 wanted, position 1 starts at index 6
    // even though only 5 scans come back, and the last slot of each block, 5 and 11, keeps its -7.
    std::int32_t count = 6;
    ASSERT_EQ(Korvex_Memory_Read(0, planar.data(), &count), KORVEX_STATUS_OK);
    EXPECT_EQ(count, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(planar[i], Counter_Code(8 + i, 2, 0));
        EXPECT_EQ(planar[6 + i], Counter_Code(8 + i, 2, 1));
    }
    EXPECT_EQ(planar[5], -7);
    EXPECT_EQ(planar[11], -7);
    count = 0;
    EXPECT_EQ(Korvex_Memory_Read(0, planar.data(), &count), KORVEX_STATUS_OK);
    EXPECT_EQ(count, 0);
    count = -3;  // a negative request delivers nothing
    EXPECT_EQ(Korvex_Memory_Read(0, planar.data(), &count), KORVEX_STATUS_OK);
    EXPECT_EQ(count, 0);
}

// In 600 ms at a 200 us interval about 3000 scans are taken, more than the ring of 2000 holds. The
// run can stay in the triggered state only because fetching keeps making room.
TEST_F(Acquisition, FetchingAfterTheTriggerKeepsTheRunGoing) {
    SamplingSettings s =
        Settings_Make({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, TRIGGER_SOFTWARE, 200, 0, 2000);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    Korvex_Sampling_Trigger(0);
    std::vector<std::vector<std::int16_t>> all(4);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < end) {
        const auto more = Fetch(0, 4, 700);
        for (int k = 0; k < 4; ++k) all[k].insert(all[k].end(), more[k].begin(), more[k].end());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(State(), SAMPLING_TRIGGERED);
    ASSERT_GT(all[0].size(), 2000u);  // more than one ring's worth
    // The unit samples at its own pace, so the number of the triggering scan is not known
    // beforehand. It is derived from the first code: with 4 positions a code of 40 means s10.
    // Codes repeat every 1024 scans, which does not matter as the comparison is modulo 4096 too.
    std::int64_t first = 0;
    while (Counter_Code(first, 4, 0) != all[0][0]) ++first;
    Expect_Counter_Scans(all, first);
}

TEST_F(Acquisition, StartRefusalsLeaveTheRunningAcquisitionAlone) {
    SamplingSettings s = Ticked(1, TRIGGER_SOFTWARE, 0, 100);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    // Bad settings are reported as such even while a run is going, so they are checked ahead of
    // the busy state.
    SamplingSettings bad = s;
    bad.channel_count = 0;
    EXPECT_EQ(Korvex_Sample_Start(0, &bad), KORVEX_STATUS_BAD_PARAMETER);
    SamplingSettings other = Ticked(3, TRIGGER_SOFTWARE, 1, 50);
    EXPECT_EQ(Korvex_Sample_Start(0, &other), KORVEX_STATUS_BUSY);
    EXPECT_EQ(Korvex_Sample_Start(0, nullptr), KORVEX_STATUS_BAD_PARAMETER);
    // Still the one request of the first start: none of the refused starts reached the unit.
    EXPECT_EQ(KorvexSim_Unit_Requests(0, CMD_SAMPLING_START), 1);
    Korvex_Sampling_Trigger(0);
    KorvexSim_Unit_Clock_Tick(0, 100);
    ASSERT_TRUE(State_Wait(0, SAMPLING_STOPPED));
    Expect_Counter_Scans(Fetch(0, 1, 100), 0);
}

// Each case makes one step of the start fail, then checks that no buffers, running state or worker
// are left behind and that the same start works once the fault is gone.
TEST_F(Acquisition, StartFailuresUndoEverything) {
    struct Case {
        const char* what;
        int resource_fault;  // k-th resource of the start fails (0: none)
        int transfer_fault;
    };
    // Four positions: rings 1..4, then the transfer buffer, then the thread.
    const Case cases[] = {
        {"fourth ring", 4, 0},
        {"transfer buffer", 5, 0},
        {"worker thread", 6, 0},
        {"start request write", 0, KORVEX_SIM_FAULT_WRITE_FAIL},
        {"start reply read", 0, KORVEX_SIM_FAULT_READ_FAIL},
    };
    for (const Case& c : cases) {
        // A previous acquisition, whose scans a failed start gives up.
        SamplingSettings first = Ticked(1, TRIGGER_SOFTWARE, 0, 10);
        ASSERT_EQ(Korvex_Sample_Start(0, &first), KORVEX_STATUS_OK);
        ASSERT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_OK);
        SamplingSettings s = Ticked(4, TRIGGER_SOFTWARE, 0, 1000);
        Resource_Fault_Arm(c.resource_fault);
        if (c.transfer_fault)
            KorvexSim_Unit_Fault_Set(0, c.transfer_fault, 0, CMD_SAMPLING_START, 0, 0);
        EXPECT_EQ(Korvex_Sample_Start(0, &s),
                  c.transfer_fault ? KORVEX_STATUS_TRANSFER_FAILED : KORVEX_STATUS_NO_MEMORY)
            << c.what;
        // Disarmed before the calls below, which must run without a resource failure.
        Resource_Fault_Arm(0);
        std::uint16_t status = 0;
        Fetch(0, 4, 1, &status);
        EXPECT_EQ(status, KORVEX_STATUS_NOT_PREPARED) << c.what;
        EXPECT_EQ(State(), SAMPLING_STOPPED);
        EXPECT_EQ(Count(), 0);
        EXPECT_EQ(Korvex_Memory_Clear(0), KORVEX_STATUS_OK);
        std::int16_t code = 0;
        // A conversion is refused while a run is going, so success here shows that the failed
        // start did not leave the unit marked as running.
        EXPECT_EQ(Korvex_Single_Sample(0, 0, 0, &code), KORVEX_STATUS_OK) << c.what;  // not running
        ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK) << c.what;  // a later start works
        ASSERT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_OK);
    }
}

TEST_F(Acquisition, OverflowIsReportedUntilTheNextStart) {
    SamplingSettings s = Ticked(1, TRIGGER_SOFTWARE, 0, 10);
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_LATE, 100, 0x60, 0,
                             0);  // hold the first poll back
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    // One position makes one word per scan, so this is 10 words more than the sample memory holds,
    // and they arrive while the first poll is still held back.
    KorvexSim_Unit_Clock_Tick(0, KORVEX_SIM_SAMPLE_MEMORY_WORDS + 10);
    std::uint8_t state = 0, overflow = 0;
    std::int32_t count = 0;
    for (int i = 0; i < 500 && overflow == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Korvex_Status_Read(0, &state, &overflow, &count);
    }
    EXPECT_EQ(overflow, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Korvex_Status_Read(0, &state, &overflow, &count);
    EXPECT_EQ(overflow, 1);  // reading does not clear it, later polls neither
    ASSERT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_OK);
    // A stop leaves the flag as it is; the new start is what clears it.
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    Korvex_Status_Read(0, &state, &overflow, &count);
    EXPECT_EQ(overflow, 0);
}

// A worker kept busy for longer than the release waits: a data read that
// the unit answers 1.4 s late (within the 1.5 s timeout of a read that size).
class BusyWorker : public Acquisition {
protected:
    // Returns once the worker's first data read is on its way and held up. The fault is set before
    // the start so that it catches that read, and 130000 scans stay below the 200000 asked for, so
    // the run cannot complete by itself.
    void Start_And_Hold() {
        SamplingSettings s = Ticked(1, TRIGGER_SOFTWARE, 0, 200000);
        KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_LATE, 1400, CMD_FIFO_READ, 0, 0);
        ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
        KorvexSim_Unit_Clock_Tick(0, 130000);
        for (int i = 0; i < 1000 && KorvexSim_Unit_Requests(0, CMD_FIFO_READ) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(KorvexSim_Unit_Requests(0, CMD_FIFO_READ), 1);
    }
};

TEST_F(BusyWorker, ReleaseTimesOutThenSucceeds) {
    Start_And_Hold();
    EXPECT_EQ(Korvex_Memory_Clear(0), KORVEX_STATUS_WORKER_TIMEOUT);
    EXPECT_EQ(State(), SAMPLING_STOPPED);  // running cleared, buffers kept
    std::uint16_t status = 0;
    Fetch(0, 1, 10, &status);
    // The release that timed out must leave the rings in place, because the worker may still write
    // to them; a fetch therefore still works.
    EXPECT_EQ(status, KORVEX_STATUS_OK);
    // Lets the late reply arrive and the worker end, after which the second release can free the
    // buffers.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(Korvex_Memory_Clear(0), KORVEX_STATUS_OK);
    Fetch(0, 1, 10, &status);
    EXPECT_EQ(status, KORVEX_STATUS_NOT_PREPARED);
}

TEST_F(BusyWorker, StartWhileThePreviousWorkerCannotEndChangesNothing) {
    Start_And_Hold();
    // The stop clears `running` at once, then waits for the worker's read to
    // free the pipe; meanwhile the start finds a worker that will not end.
    std::thread stopper([] { EXPECT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_OK); });
    // Lets the stopper clear the running state first, so that the busy status below comes from the
    // old worker and not from a run still going.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SamplingSettings s = Ticked(2, TRIGGER_SOFTWARE, 0, 10);
    EXPECT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_BUSY);
    // The refused start sent nothing to the unit.
    EXPECT_EQ(KorvexSim_Unit_Requests(0, CMD_SAMPLING_START), 1);
    stopper.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
}

TEST_F(BusyWorker, CloseAfterATimedOutReleaseWaitsForTheWorker) {
    Start_And_Hold();
    EXPECT_EQ(Korvex_Memory_Clear(0), KORVEX_STATUS_WORKER_TIMEOUT);
    Korvex_Device_Close(0);  // must not free what the worker still uses
    // The close has to wait for the worker and then give up the handle too, or the unit could not
    // be opened again below.
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(0), 0);
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
}

TEST_F(Acquisition, StopSendsTheCommandAndEndsTheRunEvenWhenItFails) {
    constexpr int CMD_SAMPLING_STOP = 0x90;
    EXPECT_EQ(Korvex_Sampling_Stop(0),
              KORVEX_STATUS_OK);  // nothing started: the command still goes
    EXPECT_EQ(KorvexSim_Unit_Requests(0, CMD_SAMPLING_STOP), 1);
    // The exchange fails once while the command is sent and once while its reply is read; in both
    // cases the run must be over afterwards.
    for (int fault : {KORVEX_SIM_FAULT_WRITE_FAIL, KORVEX_SIM_FAULT_READ_FAIL}) {
        SamplingSettings s = Ticked(1, TRIGGER_SOFTWARE, 0, 10);
        ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
        KorvexSim_Unit_Fault_Set(0, fault, 0, CMD_SAMPLING_STOP, 0, 0);
        EXPECT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_TRANSFER_FAILED);
        EXPECT_EQ(State(), SAMPLING_STOPPED);  // running was cleared before the exchange
        // Releasing here shows that the worker ended in spite of the failed exchange, and leaves
        // the next round a clean start.
        EXPECT_EQ(Korvex_Memory_Clear(0), KORVEX_STATUS_OK);
    }
}

// Stops after 3 ms, while the run of 5000 scans is still going, and starts again with no pause.
// Twenty rounds let the stop fall at different points of the worker's transfers.
TEST_F(Acquisition, StopThenStartAtOnceNeverDeadlocks) {
    SamplingSettings s = Settings_Make({{0, 0}, {1, 0}}, TRIGGER_SOFTWARE, 100, 0, 5000);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ASSERT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_OK) << i;
    }
}

TEST_F(Acquisition, ShortDataReplyStoresOnlyWholeScans) {
    SamplingSettings s = Ticked(2, TRIGGER_SOFTWARE, 0, 100);
    // 4 bytes of one scan and 1 byte of the next.
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_SHORT, 5, CMD_FIFO_READ, 0, 0);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    Korvex_Sampling_Trigger(0);
    KorvexSim_Unit_Clock_Tick(0, 10);
    for (int i = 0; i < 500 && KorvexSim_Unit_Requests(0, CMD_FIFO_READ) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Lets the worker deal with the cut reply before more scans arrive, so that the second ten are
    // taken in by later passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    KorvexSim_Unit_Clock_Tick(0, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto scans = Fetch(0, 2, 100);
    // Scans may be missing after the cut, so consecutive numbers are not required. What must hold
    // is that position 1 reads one more than position 0 within a scan, and that the last is s19,
    // with codes 38 and 39.
    ASSERT_GE(scans[0].size(), 1u);
    EXPECT_EQ(scans[0][0], Counter_Code(0, 2, 0));
    EXPECT_EQ(scans[1][0], Counter_Code(0, 2, 1));
    for (std::size_t i = 1; i < scans[0].size(); ++i)  // every stored scan is whole
        EXPECT_EQ(scans[1][i], (scans[0][i] + 1) % 4096);
    EXPECT_EQ(scans[0].back(), Counter_Code(19, 2, 0));  // later passes go on
}

TEST_F(Acquisition, UnitTakenAwayEndsTheRunButKeepsTheScans) {
    SamplingSettings s = Ticked(2, TRIGGER_SOFTWARE, 0, 100);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    Korvex_Sampling_Trigger(0);
    KorvexSim_Unit_Clock_Tick(0, 30);
    // All 30 scans must be in the rings before the unit goes, since nothing can be read from it
    // afterwards.
    Count_Wait(30);
    KorvexSim_Unit_Unplug(0);
    ASSERT_TRUE(State_Wait(0, SAMPLING_STOPPED, std::chrono::milliseconds(1500)));
    Expect_Counter_Scans(Fetch(0, 2, 100), 0);
    EXPECT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_TRANSFER_FAILED);
    // The unit is gone but its handle is still open; it is closed first so that the open below has
    // to look for the unit anew.
    Korvex_Device_Close(0);
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_NOT_FOUND);
    KorvexSim_Unit_Add(0);
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
}

// The documented bound: a second of failures, one transfer timeout and the
// quiet time that follows a failed exchange (4.6 s) after the unit fell silent.
TEST_F(Acquisition, SilentUnitEndsTheRunWithinItsBound) {
    SamplingSettings s = Ticked(1, TRIGGER_SOFTWARE, 0, 100);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    // The command is -1 where other tests name one command byte, so the silence is not tied to a
    // single kind of request. It lasts until the fault is cleared below.
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_SILENT, 0, -1, 0, 1);
    const auto began = std::chrono::steady_clock::now();
    // Waits longer than the bound, so that a run ending late is reported by the time check below
    // and not as one that never ended.
    ASSERT_TRUE(State_Wait(0, SAMPLING_STOPPED, std::chrono::milliseconds(6000)));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(4600));
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_NONE, 0, -1, 0, 0);
    EXPECT_EQ(Korvex_Memory_Clear(0), KORVEX_STATUS_OK);
    Korvex_Device_Close(0);
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
}

}  // namespace
}  // namespace korvex::testing
