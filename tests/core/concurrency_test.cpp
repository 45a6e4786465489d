// SPDX-License-Identifier: MIT
// Several threads on one unit and on several units at once; opens, closes,
// starts, stops, releases and fetches racing each other. Run under
// ThreadSanitizer in CI; every status must be one the export may answer.
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"

namespace korvex::testing {
namespace {

using Concurrency = ApiTest;

void Run_For(std::chrono::milliseconds how_long, int threads,
             const std::function<void(int, std::atomic<bool>&)>& body) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { body(t, stop); });
    std::this_thread::sleep_for(how_long);
    stop.store(true);
    for (std::thread& thread : pool) thread.join();
}

// Member by member: a byte compare would also weigh how each double is
// represented, which is not part of the record's value.
bool Same_Calibration(const KorvexCalibration& a, const KorvexCalibration& b) {
    return std::equal(std::begin(a.range_offset), std::end(a.range_offset),
                      std::begin(b.range_offset)) &&
           std::equal(std::begin(a.range_gain), std::end(a.range_gain), std::begin(b.range_gain)) &&
           a.from_block == b.from_block &&
           std::equal(std::begin(a.reserved), std::end(a.reserved), std::begin(b.reserved));
}

#define EXPECT_IN(value, ...)                                             \
    do {                                                                  \
        const std::set<int> allowed_{__VA_ARGS__};                        \
        const int value_ = (value);                                       \
        EXPECT_TRUE(allowed_.count(value_)) << #value << " = " << value_; \
    } while (0)

TEST_F(Concurrency, ThreadsShareOneUnitWhileAnotherAcquires) {
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Device_Open(1), KORVEX_STATUS_OK);
    KorvexSim_Unit_Raw_Set(0, 3, 0x4000);
    SamplingSettings s = Settings_Make({{0, 0}, {1, 0}}, TRIGGER_SOFTWARE, 500, 0, 1000);
    ASSERT_EQ(Korvex_Sample_Start(1, &s), KORVEX_STATUS_OK);
    std::atomic<int> failures{0};
    Run_For(std::chrono::milliseconds(300), 4, [&](int t, std::atomic<bool>& stop) {
        while (!stop.load()) {
            std::uint8_t in = 0;
            std::int16_t code = 0;
            if (Korvex_Pio_Write(0, static_cast<std::uint8_t>(t & 3)) != KORVEX_STATUS_OK)
                ++failures;
            if (Korvex_Pio_Read(0, &in) != KORVEX_STATUS_OK) ++failures;
            if (Korvex_Single_Sample(0, 3, 7, &code) != KORVEX_STATUS_OK || code != 0) ++failures;
            if (Korvex_Pio_Read(1, &in) != KORVEX_STATUS_OK) ++failures;  // beside the worker
        }
    });
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(Concurrency, SeveralUnitsAcquireAtOnce) {
    KorvexSim_Units_Remove_All();
    constexpr int UNITS = 4;
    for (int u = 0; u < UNITS; ++u) {
        KorvexSim_Unit_Add(static_cast<std::uint8_t>(u));
        KorvexSim_Unit_Counter_Set(u, 1);
    }
    std::vector<std::thread> pool;
    std::atomic<int> failures{0};
    for (int u = 0; u < UNITS; ++u) {
        pool.emplace_back([u, &failures] {
            const auto id = static_cast<std::int16_t>(u);
            if (Korvex_Device_Open(static_cast<std::uint16_t>(u)) != KORVEX_STATUS_OK) {
                ++failures;
                return;
            }
            SamplingSettings s =
                Settings_Make({{0, 0}, {1, 1}, {2, 2}}, TRIGGER_SOFTWARE, 300, 0, 500);
            if (Korvex_Sample_Start(id, &s) != KORVEX_STATUS_OK) ++failures;
            Korvex_Sampling_Trigger(id);
            std::int64_t next = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
            while (std::chrono::steady_clock::now() < end) {
                const auto scans = Fetch(id, 3, 400);
                for (std::size_t i = 0; i < scans[0].size(); ++i, ++next)
                    for (int k = 0; k < 3; ++k)
                        if (scans[k][i] != Counter_Code(next, 3, k)) ++failures;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (next < 100) ++failures;
            Korvex_Device_Close(static_cast<std::uint16_t>(u));
        });
    }
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(Concurrency, OpensAndClosesRaceEverything) {
    KorvexSim_Units_Remove_All();
    for (int u = 0; u < 3; ++u) KorvexSim_Unit_Add(static_cast<std::uint8_t>(u));
    KorvexSim_Bus_Timing_Set(20, 0);
    Run_For(std::chrono::milliseconds(800), 6, [](int t, std::atomic<bool>& stop) {
        unsigned step = static_cast<unsigned>(t) * 7919u;
        SamplingSettings s = Settings_Make({{0, 0}, {5, 3}}, TRIGGER_SOFTWARE, 100, 1, 64);
        while (!stop.load()) {
            step = step * 1103515245u + 12345u;
            const auto id = static_cast<std::int16_t>((step >> 8) % 3);
            std::uint8_t byte = 0, overflow = 0;
            std::int16_t codes[2 * 16];
            std::int32_t count = 16;
            switch ((step >> 16) % 9) {
                case 0: EXPECT_IN(Korvex_Device_Open(static_cast<std::uint16_t>(id)), 0, 3); break;
                case 1: Korvex_Device_Close(static_cast<std::uint16_t>(id)); break;
                case 2: EXPECT_IN(Korvex_Sample_Start(id, &s), 0, 7, 9, 11); break;
                case 3: EXPECT_IN(Korvex_Sampling_Stop(id), 0, 7, 9); break;
                case 4: EXPECT_IN(Korvex_Memory_Clear(id), 0, 7, 99); break;
                case 5: EXPECT_IN(Korvex_Memory_Read(id, codes, &count), 0, 7, 12); break;
                case 6: EXPECT_IN(Korvex_Status_Read(id, &byte, &overflow, &count), 0, 7); break;
                case 7: EXPECT_IN(Korvex_Pio_Read(id, &byte), 0, 7, 9); break;
                default: EXPECT_IN(Korvex_Sampling_Trigger(id), 0, 7); break;
            }
        }
    });
    for (std::uint16_t id = 0; id < 3; ++id) Korvex_Device_Close(id);
    for (int u = 0; u < 3; ++u) EXPECT_EQ(KorvexSim_Unit_Handles_Open(u), 0) << u;
}

constexpr int CMD_IDENTIFY = 0xF0;
constexpr int CMD_FIFO_STATUS = 0x60;

// Waits until `done` holds, polling; false when five seconds pass first.
bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Three threads opening absent IDs (first_id, first_id + 1, ...) until `stop`.
std::vector<std::thread> Absent_Openers(int first_id, std::atomic<bool>& stop) {
    std::vector<std::thread> openers;
    for (int t = 0; t < 3; ++t)
        openers.emplace_back([id = static_cast<std::uint16_t>(first_id + t), &stop] {
            while (!stop.load()) EXPECT_EQ(Korvex_Device_Open(id), KORVEX_STATUS_NOT_FOUND);
        });
    return openers;
}

// Opens of absent IDs probe a silent unit first (each probe waits a
// transfer timeout for its reply), then the healthy unit and the unit after
// it; probes of one interface take turns, so the units behind the silent
// one are probed only once a probe of it has ended. The close of the open,
// healthy unit comes back while the first such probe is still in flight.
// The healthy unit is behind the silent one because its interface is free
// once it is closed: an opener that had not yet passed it when the close
// came (one just started) would rightly probe it on a handle of its own.
TEST_F(Concurrency, ACloseNeverWaitsForAnotherUnitsProbe) {
    KorvexSim_Units_Remove_All();
    const int silent = KorvexSim_Unit_Add(9);
    const int healthy = KorvexSim_Unit_Add(0);
    const int after = KorvexSim_Unit_Add(1);
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);  // probes the silent unit on the way
    const std::int64_t open_probes = KorvexSim_Unit_Requests(silent, CMD_IDENTIFY);
    KorvexSim_Unit_Fault_Set(silent, KORVEX_SIM_FAULT_SILENT, 0, -1, 0, 1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> openers = Absent_Openers(5, stop);
    // The first probe of the silent unit has sent its request and waits.
    ASSERT_TRUE(Until([&] { return KorvexSim_Unit_Requests(silent, CMD_IDENTIFY) > open_probes; }));
    const std::int64_t silent_probes = KorvexSim_Unit_Requests(silent, CMD_IDENTIFY);
    const std::int64_t after_probes = KorvexSim_Unit_Requests(after, CMD_IDENTIFY);
    Korvex_Device_Close(0);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(healthy), 0);
    EXPECT_EQ(KorvexSim_Unit_Requests(silent, CMD_IDENTIFY), silent_probes);
    EXPECT_EQ(KorvexSim_Unit_Requests(after, CMD_IDENTIFY), after_probes);
    stop.store(true);
    KorvexSim_Unit_Unplug(silent);  // ends the probe in flight at once
    for (std::thread& t : openers) t.join();
}

// A close that waits for its own worker's last transfer does not hold up
// the close of another unit.
TEST_F(Concurrency, ACloseNeverWaitsForAnotherUnitsClose) {
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Device_Open(1), KORVEX_STATUS_OK);
    SamplingSettings s = Settings_Make({{0, 0}}, TRIGGER_SOFTWARE, 1000, 0, 100);
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_SILENT, 0, CMD_FIFO_STATUS, 0, 1);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    // The worker's first poll has gone out and waits a transfer timeout.
    ASSERT_TRUE(Until([] { return KorvexSim_Unit_Requests(0, CMD_FIFO_STATUS) >= 1; }));
    std::thread slow_close([] { Korvex_Device_Close(0); });  // waits for the poll's timeout
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Korvex_Device_Close(1);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(1), 0);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(0), 1);  // unit 0's close is still waiting
    KorvexSim_Unit_Unplug(0);                      // ends the poll in flight at once
    slow_close.join();
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(0), 0);
}

// Opens of present and absent IDs at once: every open of a present unit
// finds it although other opens probe it meanwhile, and no interface is
// ever open twice (the probes of two opens never overlap on one unit, and
// none touches an interface a slot holds).
TEST_F(Concurrency, ConcurrentProbesNeverShareAnInterface) {
    KorvexSim_Units_Remove_All();
    constexpr int UNITS = 3;
    for (int u = 0; u < UNITS; ++u) KorvexSim_Unit_Add(static_cast<std::uint8_t>(u));
    KorvexSim_Bus_Timing_Set(30, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> most_handles{0};
    std::thread watcher([&] {
        while (!stop.load())
            for (int u = 0; u < UNITS; ++u)
                if (KorvexSim_Unit_Handles_Open(u) > most_handles.load())
                    most_handles.store(KorvexSim_Unit_Handles_Open(u));
    });
    std::vector<std::thread> openers = Absent_Openers(8, stop);
    for (int round = 0; round < 60; ++round) {
        const auto id = static_cast<std::uint16_t>(round % UNITS);
        EXPECT_EQ(Korvex_Device_Open(id), KORVEX_STATUS_OK) << round;
        if (id == UNITS - 1)
            for (std::uint16_t u = 0; u < UNITS; ++u) Korvex_Device_Close(u);
    }
    stop.store(true);
    for (std::thread& t : openers) t.join();
    watcher.join();
    EXPECT_LE(most_handles.load(), 1);
}

// Opens of one ID at once: exactly one succeeds, the others answer
// ALREADY_OPEN, and the unit holds one handle.
TEST_F(Concurrency, OpensOfOneIdAtOnce) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> opened{0};
        std::atomic<int> ready{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < 4; ++t)
            pool.emplace_back([&] {
                ++ready;
                while (ready.load() < 4) std::this_thread::yield();
                const std::uint16_t status = Korvex_Device_Open(1);
                EXPECT_IN(status, 0, 3);
                if (status == KORVEX_STATUS_OK) ++opened;
            });
        for (std::thread& t : pool) t.join();
        EXPECT_EQ(opened.load(), 1);
        EXPECT_EQ(KorvexSim_Unit_Handles_Open(1), 1);
        Korvex_Device_Close(1);
    }
}

// Readers of what an open loaded, while the unit is closed and opened again
// with another block and another name each time: every copy is whole and
// from one open (the defaults with from_block 0, or block A's coefficients
// with from_block 1), never a mixture.
TEST_F(Concurrency, IdentityReadsRaceClosesAndReopens) {
    std::array<std::uint8_t, 128> block_a{};
    ASSERT_EQ(KorvexSim_Unit_Calibration_Get(0, block_a.data()), 0);
    auto block_b = block_a;
    block_b[0] = 'X';
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    KorvexCalibration from_a{};
    ASSERT_EQ(Korvex_Calibration_Get(0, &from_a), KORVEX_STATUS_OK);
    ASSERT_EQ(from_a.from_block, 1);
    Korvex_Device_Close(0);
    KorvexSim_Unit_Calibration_Set(0, block_b.data(), 128);
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    KorvexCalibration from_b{};
    ASSERT_EQ(Korvex_Calibration_Get(0, &from_b), KORVEX_STATUS_OK);
    ASSERT_EQ(from_b.from_block, 0);

    std::atomic<int> bad{0};
    Run_For(std::chrono::milliseconds(300), 4, [&](int t, std::atomic<bool>& stop) {
        for (int round = 0; !stop.load(); ++round) {
            if (t == 0) {
                Korvex_Device_Close(0);
                const bool a = round % 2 == 0;
                KorvexSim_Unit_Calibration_Set(0, (a ? block_a : block_b).data(), 128);
                KorvexSim_Unit_Path_Set(0, a ? "sim:0" : "renamed");
                if (Korvex_Device_Open(0) != KORVEX_STATUS_OK) ++bad;
                continue;
            }
            KorvexCalibration c{};
            const std::uint16_t status = Korvex_Calibration_Get(0, &c);
            EXPECT_IN(status, KORVEX_STATUS_OK, KORVEX_STATUS_NOT_OPEN);
            if (status == KORVEX_STATUS_OK && !Same_Calibration(c, c.from_block ? from_a : from_b))
                ++bad;
            std::uint8_t block[128];
            EXPECT_IN(Korvex_Calibration_Block_Get(0, block), KORVEX_STATUS_OK,
                      KORVEX_STATUS_NOT_OPEN);
            char name[KORVEX_INTERFACE_NAME_MAX];
            const std::uint16_t named = Korvex_Interface_Name_Get(0, name, sizeof name);
            EXPECT_IN(named, KORVEX_STATUS_OK, KORVEX_STATUS_NOT_OPEN);
            if (named == KORVEX_STATUS_OK && std::string(name) != "sim:0" &&
                std::string(name) != "renamed")
                ++bad;
        }
    });
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(Concurrency, ReleaseRacesFetchAndStatusOnOneUnit) {
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    KorvexSim_Unit_Counter_Set(0, 1);
    Run_For(std::chrono::milliseconds(800), 4, [](int t, std::atomic<bool>& stop) {
        SamplingSettings s = Settings_Make({{0, 0}, {1, 0}, {2, 0}}, TRIGGER_SOFTWARE, 60, 0, 256);
        std::vector<std::int16_t> codes(3 * 300);
        while (!stop.load()) {
            std::int32_t count = 300;
            std::uint8_t state = 0, overflow = 0;
            switch (t) {
                case 0:
                    EXPECT_IN(Korvex_Sample_Start(0, &s), 0, 11);
                    Korvex_Sampling_Trigger(0);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    break;
                case 1:
                    EXPECT_IN(Korvex_Memory_Clear(0), 0, 99);
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    break;
                case 2: EXPECT_IN(Korvex_Memory_Read(0, codes.data(), &count), 0, 12); break;
                default:
                    EXPECT_IN(Korvex_Status_Read(0, &state, &overflow, &count), 0);
                    if (t == 3 && (count & 7) == 0) EXPECT_IN(Korvex_Sampling_Stop(0), 0);
                    break;
            }
        }
    });
}

}  // namespace
}  // namespace korvex::testing
