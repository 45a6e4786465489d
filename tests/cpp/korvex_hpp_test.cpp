// SPDX-License-Identifier: MIT
// korvex.hpp against the simulated units.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvex.hpp"
#include "korvex_sim.h"

namespace {

using namespace std::chrono_literals;

// Runs the C++ wrapper in korvex.hpp against simulated units and checks what it throws, fetches,
// calls back and releases. A test opens a Unit or Group, starts a run, feeds it through the
// KorvexSim calls and reads the result through fetches or callbacks; the plain C functions then
// show the state left in the library. The simulated units and the trace callback are shared by the
// whole process, so the fixture puts both back before and after each test.
class Header : public ::testing::Test {
protected:
    void SetUp() override { KorvexSim_Reset(); }
    void TearDown() override {
        // The trace goes first, so the closes below are not noted in the tests' global lists.
        Korvex_Trace_Set(nullptr, nullptr);
        // Closes whatever a failed test left open; the result for an id that is not open is
        // ignored.
        for (std::uint16_t id = 0; id < 16; ++id) Korvex_Device_Close(id);
        KorvexSim_Reset();
    }
};

// The code a counting unit gives position k of a scan: the count rises by one per word and wraps
// at 4096. Scan 300 of two positions starts at 300 * 2 + 0 = 600.
std::int16_t Counter_Code(std::int64_t scan, int positions, int k) {
    return static_cast<std::int16_t>((scan * positions + k) % 4096);
}

korvex::Settings Two_Positions(std::int32_t interval_us, std::int32_t samples) {
    korvex::Settings s;
    s.positions = {{0, 0}, {1, 0}};
    s.interval_us = interval_us;
    s.samples = samples;
    return s;
}

TEST_F(Header, RefusedSettingsThrowWithTheFieldAtFault) {
    korvex::Unit unit(0);
    struct Case {
        void (*change)(korvex::Settings&);
        const char* field_text;
    };
    const Case cases[] = {
        {[](korvex::Settings& s) { s.positions[1].range = 14; }, "range[1] is 14"},
        {[](korvex::Settings& s) { s.positions.resize(17); }, "channel_count is 17"},
        {[](korvex::Settings& s) { s.pretrigger = s.samples; }, "pretrigger_count"},
    };
    for (const Case& c : cases) {
        // Fresh settings for each case, so the one change is the only fault and the text must name
        // that field. A pretrigger equal to samples is refused because the triggering scan itself
        // needs a place in the ring.
        korvex::Settings s = Two_Positions(1000, 100);
        c.change(s);
        try {
            unit.Start(s);
            ADD_FAILURE() << "started: " << c.field_text;
        } catch (const korvex::SettingsError& e) {
            EXPECT_EQ(e.Status(), KORVEX_STATUS_BAD_PARAMETER);
            EXPECT_NE(e.Detail().find(c.field_text), std::string::npos) << e.Detail();
            EXPECT_NE(std::string(e.what()).find(c.field_text), std::string::npos);
        }
    }
    // Nothing was started.
    std::int32_t count = 1;
    EXPECT_EQ(Korvex_Memory_Read(0, nullptr, &count), KORVEX_STATUS_NOT_PREPARED);
    EXPECT_THROW(korvex::Unit(0), korvex::Error);  // already open
    try {
        korvex::Unit absent(9);
    } catch (const korvex::Error& e) {
        EXPECT_EQ(e.Status(), KORVEX_STATUS_NOT_FOUND);
        EXPECT_EQ(e.Function(), "Korvex_Device_Open");
    }
}

std::mutex g_commands_mutex;
std::vector<std::uint8_t> g_commands;

void Command_Note(const KorvexTraceRecord* record, void*) {
    // Leaves out other units and two command codes, so that what remains can be compared with an
    // exact list.
    if (record->unit_id != 0 || record->command == 0x60 || record->command == 0xA0) return;
    std::lock_guard<std::mutex> lock(g_commands_mutex);
    g_commands.push_back(record->command);
}

// Destroying a running acquisition ends its callbacks, sends the stop to the
// unit once and releases the rings; the unit closes after it, and a
// moved-from object ends nothing.
TEST_F(Header, DestroyingARunningAcquisitionStopsThenReleasesThenTheUnitCloses) {
    {
        korvex::Unit unit(0);
        {
            korvex::Acquisition started = unit.Start(Two_Positions(100, 5000));
            started.Trigger();
            std::atomic<int> blocks{0};
            started.On_Scans(100, [&](const korvex::Block&) { blocks.fetch_add(1); });
            // Waits up to 5 s for a first block, so that the destruction below meets callbacks
            // that are really running.
            for (int i = 0; i < 500 && blocks.load() == 0; ++i) std::this_thread::sleep_for(10ms);
            ASSERT_GT(blocks.load(), 0);
            // Declared last, run is destroyed first: its callbacks end while blocks, which they
            // refer to, still exists. The moved-from started goes last, and would add a second
            // command to the list if it still ended anything.
            korvex::Acquisition run = std::move(started);
            // Set only now, so the commands of the start and the trigger are not in the list.
            Korvex_Trace_Set(Command_Note, nullptr);
        }
        Korvex_Trace_Set(nullptr, nullptr);
        EXPECT_EQ(g_commands, std::vector<std::uint8_t>{0x90});
        EXPECT_EQ(KorvexSim_Unit_Sampling(0), 0);
        std::int32_t count = 1;
        // NOT_PREPARED shows the rings are gone, while the read of the inputs below shows the unit
        // itself is still open.
        EXPECT_EQ(Korvex_Memory_Read(0, nullptr, &count), KORVEX_STATUS_NOT_PREPARED);
        std::uint8_t input = 0;
        EXPECT_EQ(Korvex_Pio_Read(0, &input), KORVEX_STATUS_OK);
    }
    std::uint8_t input = 0;
    EXPECT_EQ(Korvex_Pio_Read(0, &input), KORVEX_STATUS_NOT_OPEN);
}

// A fetch gives planar views into the caller's memory: block k starts at
// k x max_scans whatever number came.
TEST_F(Header, FetchGivesPlanarViewsOfTheCallersMemory) {
    korvex::Unit unit(0);
    KorvexSim_Unit_Counter_Set(0, 1);
    korvex::Settings s = Two_Positions(1000, 300);
    s.clock = korvex::ClockSource::EXTERNAL;
    korvex::Acquisition run = unit.Start(s);
    run.Trigger();
    KorvexSim_Unit_Clock_Tick(0, 300);
    // Asks for more scans than the rings hold, so the wait can only be met by the run's end, which
    // comes when the 300 unread scans fill them.
    ASSERT_EQ(run.Wait(1000, 20s).result, korvex::Waited::ENDED);
    // Filled with -1, which no code can be, so an untouched element is recognisable.
    std::vector<std::int16_t> memory(2 * 400, -1);
    const korvex::Block block = run.Fetch(memory, 400);
    ASSERT_EQ(block.Scans(), 300u);
    EXPECT_EQ(block.Position(1).data(), memory.data() + 400);
    EXPECT_EQ(memory[300], -1);  // behind position 0's scans
    const std::int16_t first = block.Position(0)[0];
    for (std::size_t i = 0; i < block.Scans(); ++i)
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(block.Position(k)[i], (first + 2 * static_cast<int>(i) + k) % 4096);
    EXPECT_THROW(block.Position(2), std::out_of_range);
    // Two positions of 400 scans need 800 elements; 799 is refused rather than filled in part.
    EXPECT_THROW(run.Fetch(std::span<std::int16_t>(memory).first(799), 400), korvex::Error);
    // The first fetch took all 300 scans, and an ended run with nothing left gives an empty block,
    // not an error.
    EXPECT_EQ(run.Fetch(memory, 400).Scans(), 0u);
}

std::mutex g_threads_mutex;
std::set<std::thread::id> g_exchange_threads;

void Thread_Note(const KorvexTraceRecord* record, void*) {
    if (record->unit_id != 0) return;
    std::lock_guard<std::mutex> lock(g_threads_mutex);
    g_exchange_threads.insert(std::this_thread::get_id());
}

// Every 500 scans, on the header's thread (neither the caller's nor the
// library's worker, whose exchanges the trace sees), every scan once, in order.
TEST_F(Header, CallbacksEveryNScansSeeEveryScanOnceInOrder) {
    korvex::Unit unit(0);
    KorvexSim_Unit_Counter_Set(0, 1);
    // Set before the start, so the exchanges of the caller's thread are noted as well as the
    // worker's.
    Korvex_Trace_Set(Thread_Note, nullptr);
    korvex::Acquisition run = unit.Start(Two_Positions(100, 4000));
    run.Trigger();
    std::vector<std::int16_t> seen;
    std::set<std::thread::id> callback_threads;
    std::vector<std::size_t> sizes;
    // The one variable both threads use during the run. The containers above belong to the
    // callback thread until Callbacks_Join returns, and are read here only after it.
    std::atomic<bool> enough{false};
    run.On_Scans(500, [&](const korvex::Block& block) {
        callback_threads.insert(std::this_thread::get_id());
        sizes.push_back(block.Scans());
        const auto position = block.Position(0);
        seen.insert(seen.end(), position.begin(), position.end());
        // 5000 scans are more than the 4000 the rings hold, so the run must pass their end at
        // least once.
        if (seen.size() >= 5000) enough.store(true);
    });
    for (int i = 0; i < 2000 && !enough.load(); ++i) std::this_thread::sleep_for(10ms);
    run.Stop();
    run.Callbacks_Join();
    Korvex_Trace_Set(nullptr, nullptr);
    ASSERT_GE(seen.size(), 5000u);
    // Position 0 rises by 2 per scan, so one block of 500 lost or repeated would shift the codes
    // by 1000.
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], (seen[0] + 2 * static_cast<int>(i)) % 4096) << "scan " << i;
    // The last block is left out: after the stop it may hold fewer than 500 scans.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 500u);
    ASSERT_EQ(callback_threads.size(), 1u);
    EXPECT_NE(*callback_threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(g_exchange_threads.count(*callback_threads.begin()), 0u);
}

// A callback slower than the data: the backlog grows up to the rings, then
// the run's end is reported, after every scan stored was delivered in order.
TEST_F(Header, ASlowCallbackFillsTheRingsAndTheOverflowIsReported) {
    korvex::Unit unit(0);
    KorvexSim_Unit_Counter_Set(0, 1);
    korvex::Acquisition run = unit.Start(Two_Positions(100, 2000));  // 0.2 s of rings
    run.Trigger();
    std::vector<std::int16_t> seen;
    // In the 100 ms of one call about 1000 scans come and 500 are taken, so the backlog grows by
    // about 500 a call and fills the 2000 after some 0.4 s.
    run.On_Scans(500, [&](const korvex::Block& block) {
        const auto position = block.Position(0);
        seen.insert(seen.end(), position.begin(), position.end());
        std::this_thread::sleep_for(100ms);  // 500 scans take 50 ms to come
    });
    try {
        // The run ends by itself here, and its end is thrown on the thread that joins, not inside
        // the callback.
        run.Callbacks_Join();
        ADD_FAILURE() << "no overflow reported";
    } catch (const korvex::RunError& e) {
        EXPECT_EQ(e.End(), korvex::RunEnd::RINGS_FULL);
        EXPECT_EQ(e.Unit_Id(), 0);
    }
    ASSERT_GE(seen.size(), 2000u);
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], (seen[0] + 2 * static_cast<int>(i)) % 4096) << "scan " << i;
}

// Four units on one clock and one trigger: the rows line up and the
// triggering scan is the same row; a member that overflows or is unplugged
// ends the group, naming it, and no row behind its fault comes out.
TEST_F(Header, AGroupsRowsAlignAndAFaultyMemberEndsIt) {
    struct Case {
        const char* name;
        void (*fault)(int unit);
        korvex::RunEnd end;
    };
    const Case cases[] = {
        {"overflow",
         [](int unit) {
             KorvexSim_Unit_Sample_Memory_Set(unit, 64);
             KorvexSim_Unit_Clock_Tick(unit, 1000);
         },
         korvex::RunEnd::MEMORY_OVERFLOW},
        {"unplug", [](int unit) { KorvexSim_Unit_Unplug(unit); }, korvex::RunEnd::UNIT_LOST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs new units, since the fault of the one before would otherwise remain. The
        // group of that case has already closed them at the end of its scope.
        KorvexSim_Reset();
        KorvexSim_Unit_Add(2);
        KorvexSim_Unit_Add(3);
        korvex::Group group({0, 1, 2, 3});
        // 20000 scans of ring against at most 2000 ticks: the rings cannot fill, so only the fault
        // can end the run.
        korvex::Settings s = Two_Positions(1000, 20000);
        s.clock = korvex::ClockSource::EXTERNAL;
        s.trigger = korvex::TriggerMode::EXTERNAL;
        s.pretrigger = 100;
        for (int unit = 0; unit < 4; ++unit) {
            KorvexSim_Unit_Counter_Set(unit, 1);
            KorvexSim_Unit_Trigger_Pulse(unit, 300, 1);
        }
        korvex::GroupAcquisition run = group.Start(s);
        for (int unit = 0; unit < 4; ++unit) KorvexSim_Unit_Clock_Tick(unit, 1000);
        std::vector<std::int16_t> memory(4 * 2 * 1000);
        std::int64_t rows = 0;
        // All counters start alike, so equal codes in a row mean the same scan. A failed ASSERT
        // leaves only this lambda, not the test.
        const auto aligned = [&](const korvex::GroupBlock& block) {
            for (std::size_t m = 0; m < 4; ++m)
                for (std::size_t r = 0; r < block.Rows(); ++r)
                    ASSERT_EQ(block.Member(m).Position(1)[r], block.Member(0).Position(1)[r])
                        << "member " << m << " row " << rows + static_cast<std::int64_t>(r);
        };
        // The history, the triggering scan (scan 300) and the 699 after it.
        korvex::GroupBlock first = run.Fetch(memory, 1000, 800, 20s);
        ASSERT_EQ(first.Rows(), 800u);
        aligned(first);
        // Row 100 is the triggering scan because 100 scans of history come before it; rows 0 to
        // 799 are scans 200 to 999.
        EXPECT_EQ(first.Member(3).Position(0)[100], Counter_Code(300, 2, 0));
        rows += 800;

        c.fault(2);
        // The other members go on, so rows exist that unit 2 cannot match; the fetches must end
        // with its error instead of giving them out.
        for (int unit : {0, 1, 3}) KorvexSim_Unit_Clock_Tick(unit, 1000);
        bool ended = false;
        // Rows from before the fault may still come and are checked too; 100 tries of 200 ms bound
        // the wait at about 20 s.
        for (int i = 0; i < 100 && !ended; ++i) {
            try {
                const korvex::GroupBlock block = run.Fetch(memory, 1000, 1, 200ms);
                aligned(block);
                rows += static_cast<std::int64_t>(block.Rows());
            } catch (const korvex::RunError& e) {
                EXPECT_EQ(e.Unit_Id(), 2);
                EXPECT_EQ(e.End(), c.end);
                ended = true;
            }
        }
        EXPECT_TRUE(ended);
    }
}

TEST_F(Header, AGroupRefusesClocksItsMembersDoNotShare) {
    KorvexSim_Unit_Add(2);
    {
        korvex::Group group({0, 1, 2});
        korvex::Settings s = Two_Positions(1000, 100);
        s.trigger = korvex::TriggerMode::EXTERNAL;
        // A group needs both clock and trigger to be external; each of the two starts here has
        // only one of them.
        EXPECT_THROW(group.Start(s), korvex::SettingsError);
        s.clock = korvex::ClockSource::EXTERNAL;
        s.trigger = korvex::TriggerMode::SOFTWARE;
        EXPECT_THROW(group.Start(s), korvex::SettingsError);
        std::int32_t count = 1;
        EXPECT_EQ(Korvex_Memory_Read(0, nullptr, &count), KORVEX_STATUS_NOT_PREPARED);
    }
    // The first group is closed by now, so the error comes from the absent unit 5 and not from
    // unit 0 being open already.
    EXPECT_THROW(korvex::Group({0, 5}), korvex::Error);
    std::uint8_t input = 0;
    EXPECT_EQ(Korvex_Pio_Read(0, &input), KORVEX_STATUS_NOT_OPEN);  // closed again
}

}  // namespace
