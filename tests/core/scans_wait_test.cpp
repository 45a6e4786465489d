// SPDX-License-Identifier: MIT
// Korvex_Scans_Wait: what each answer means, that the worker's pass wakes a
// waiter and nothing else talks to the unit, and that stops, releases and
// closes on other threads wake it with their own status. Labelled for the
// ThreadSanitizer run, with 16 units and a waiter on each.
#include <array>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "api_fixture.h"

namespace korvex::testing {
namespace {

using ScansWait = ApiTest;

constexpr std::int32_t CMD_FIFO_STATUS_BYTE = 0x60;

// The worker's pass then takes about 220 ms (interval 200 ms), far longer
// than a woken thread needs to run, so "the same pass" is unambiguous.
SamplingSettings Slow_Pass_Settings(int samples) {
    SamplingSettings s = Ticked_Settings(2, TRIGGER_SOFTWARE, 0, samples);
    s.interval_us = 200000;
    return s;
}

std::uint32_t Wait_Status(std::int16_t unit, std::uint32_t min_scans, std::uint32_t timeout_ms,
                          std::uint32_t* count) {
    return static_cast<std::uint32_t>(Korvex_Scans_Wait(unit, min_scans, timeout_ms, count));
}

TEST_F(ScansWait, AnswersWithoutWaitingWhereNothingCanChange) {
    std::uint32_t count = 77;
    EXPECT_EQ(Wait_Status(0, 1, 0, &count), KORVEX_STATUS_NOT_OPEN);
    EXPECT_EQ(Korvex_Scans_Wait(-1, 1, 0, &count), KORVEX_STATUS_NOT_OPEN);
    EXPECT_EQ(Korvex_Scans_Wait(65536, 1, 0, &count), KORVEX_STATUS_NOT_OPEN);  // not unit 0
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    EXPECT_EQ(Korvex_Scans_Wait(65536, 1, 0, &count), KORVEX_STATUS_NOT_OPEN);
    EXPECT_EQ(Wait_Status(0, 1, 60000, &count), KORVEX_STATUS_NOT_PREPARED);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(Wait_Status(0, 1, 0, nullptr), KORVEX_STATUS_BAD_PARAMETER);

    const SamplingSettings s = Ticked_Settings(2, TRIGGER_SOFTWARE, 0, 100);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    EXPECT_EQ(Wait_Status(0, 0, 60000, &count), KORVEX_STATUS_OK);  // min 0: at once
    EXPECT_EQ(count, 0u);
    // Before the trigger the stored scans are history, not ready.
    KorvexSim_Unit_Clock_Tick(0, 5);
    EXPECT_EQ(Wait_Status(0, 1, 30, &count), KORVEX_STATUS_TIMED_OUT);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(Korvex_Sampling_Trigger(0), KORVEX_STATUS_OK);
    KorvexSim_Unit_Clock_Tick(0, 40);
    EXPECT_EQ(Wait_Status(0, 40, 20000, &count), KORVEX_STATUS_OK);
    EXPECT_GE(count, 40u);
    // Rings of 100 complete the run: the end answers with what remains.
    KorvexSim_Unit_Clock_Tick(0, 100);
    EXPECT_EQ(Wait_Status(0, 1000, 20000, &count), KORVEX_STATUS_ENDED);
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(Wait_Status(0, 1, 0, &count), KORVEX_STATUS_ENDED);
    ASSERT_EQ(Korvex_Memory_Clear(0), KORVEX_STATUS_OK);
    EXPECT_EQ(Wait_Status(0, 1, 0, &count), KORVEX_STATUS_NOT_PREPARED);
}

// The waiter wakes in the pass that stored the 1000th scan: before the
// worker's next poll of the unit.
TEST_F(ScansWait, AWaitFor1000ScansEndsInThePassThatStoredThem) {
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    const SamplingSettings s = Slow_Pass_Settings(5000);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Sampling_Trigger(0), KORVEX_STATUS_OK);
    std::atomic<bool> returned{false};
    std::int64_t polls_at_wake = -1;
    std::uint32_t count = 0;
    std::int32_t status = -1;
    std::thread waiter([&] {
        status = Korvex_Scans_Wait(0, 1000, 60000, &count);
        polls_at_wake = KorvexSim_Unit_Requests(0, CMD_FIFO_STATUS_BYTE);
        returned.store(true);
    });
    KorvexSim_Unit_Clock_Tick(0, 999);
    ASSERT_TRUE(Ready_Wait(0, 999, std::chrono::milliseconds(20000)));
    EXPECT_FALSE(returned.load());
    KorvexSim_Unit_Clock_Tick(0, 1);
    // Every poll before the tick is counted here. The first poll after it
    // finds the scan; its pass reads and stores it and wakes the waiter, and
    // the next pass polls at once, then pauses: the waiter wakes before the
    // poll after that one.
    const std::int64_t polls_by_tick = KorvexSim_Unit_Requests(0, CMD_FIFO_STATUS_BYTE);
    waiter.join();
    EXPECT_EQ(status, KORVEX_STATUS_OK);
    EXPECT_EQ(count, 1000u);
    EXPECT_LE(polls_at_wake, polls_by_tick + 2);
}

// Stop, release and close on another thread each wake the waiter, with the
// status that tells what happened.
TEST_F(ScansWait, AStopAReleaseAndACloseWakeTheWaiter) {
    struct Case {
        const char* name;
        void (*act)();
        std::int32_t status;
    };
    const Case cases[] = {
        {"stop", [] { Korvex_Sampling_Stop(0); }, KORVEX_STATUS_ENDED},
        {"release", [] { Korvex_Memory_Clear(0); }, KORVEX_STATUS_NOT_PREPARED},
        {"close", [] { Korvex_Device_Close(0); }, KORVEX_STATUS_NOT_OPEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
        const SamplingSettings s = Slow_Pass_Settings(5000);
        ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
        auto waiting = std::async(std::launch::async, [] {
            std::uint32_t count = 0;
            return Korvex_Scans_Wait(0, 1, 60000, &count);
        });
        // Whether the waiter is asleep yet or not, its answer is the same;
        // the pause makes the wake the usual case.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c.act();
        EXPECT_EQ(waiting.get(), c.status);
        Korvex_Device_Close(0);
    }
}

thread_local bool t_waiter = false;
std::atomic<int> g_waiter_exchanges{0};

void Exchange_Note(const KorvexTraceRecord*, void*) {
    if (t_waiter) g_waiter_exchanges.fetch_add(1);
}

// Waiters never talk to the unit: the unit they wait on gets the same polls
// as an idle one started with it.
TEST_F(ScansWait, WaitersSendNothingToTheUnit) {
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Device_Open(1), KORVEX_STATUS_OK);
    SamplingSettings s = Ticked_Settings(2, TRIGGER_SOFTWARE, 0, 5000);
    s.interval_us = 20000;
    Korvex_Trace_Set(Exchange_Note, nullptr);
    const std::int64_t before[2] = {KorvexSim_Unit_Requests(0, -1), KorvexSim_Unit_Requests(1, -1)};
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Sample_Start(1, &s), KORVEX_STATUS_OK);
    std::atomic<bool> stop{false};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 4; ++t)
        waiters.emplace_back([&, t] {
            t_waiter = true;
            std::uint32_t count = 0;
            for (int i = 0; i < 100000 && !stop.load(); ++i)
                Korvex_Scans_Wait(0, 1, t == 0 ? 0 : static_cast<std::uint32_t>(t), &count);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Korvex_Sampling_Stop(0);
    Korvex_Sampling_Stop(1);
    stop.store(true);
    for (std::thread& waiter : waiters) waiter.join();
    Korvex_Trace_Set(nullptr, nullptr);
    EXPECT_EQ(g_waiter_exchanges.load(), 0);
    const std::int64_t sent[2] = {KorvexSim_Unit_Requests(0, -1) - before[0],
                                  KorvexSim_Unit_Requests(1, -1) - before[1]};
    // The two workers' passes, started a moment apart: one pass of each
    // may fall either side of the window.
    EXPECT_NEAR(static_cast<double>(sent[0]), static_cast<double>(sent[1]), 2.0);
}

// Sixteen units acquiring, a waiter fetching on each and a second waiter
// per unit that only waits; the units are stopped and closed under them.
TEST_F(ScansWait, SixteenUnitsWithWaitersOnEvery) {
    for (int id = 2; id < 16; ++id) KorvexSim_Unit_Add(static_cast<std::uint8_t>(id));
    for (std::int16_t id = 0; id < 16; ++id) {
        ASSERT_EQ(Korvex_Device_Open(static_cast<std::uint16_t>(id)), KORVEX_STATUS_OK);
        KorvexSim_Unit_Counter_Set(id, 1);
        const SamplingSettings s = Settings_Make({{0, 0}, {1, 0}}, TRIGGER_SOFTWARE, 1000, 0, 4000);
        ASSERT_EQ(Korvex_Sample_Start(id, &s), KORVEX_STATUS_OK);
        ASSERT_EQ(Korvex_Sampling_Trigger(id), KORVEX_STATUS_OK);
    }
    std::array<std::int64_t, 16> fetched{};
    std::array<std::int64_t, 16> first{};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (std::int16_t id = 0; id < 16; ++id) {
        threads.emplace_back([&, id] {
            std::vector<std::int16_t> codes(2 * 4000);
            for (int i = 0; i < 100000; ++i) {
                std::uint32_t count = 0;
                const std::int32_t status = Korvex_Scans_Wait(id, 100, 1000, &count);
                if (status != KORVEX_STATUS_OK && status != KORVEX_STATUS_ENDED &&
                    status != KORVEX_STATUS_TIMED_OUT) {
                    if (status != KORVEX_STATUS_NOT_OPEN) bad.fetch_add(1);
                    return;
                }
                if (status == KORVEX_STATUS_TIMED_OUT) continue;
                std::int32_t n = 4000;
                if (Korvex_Memory_Read(id, codes.data(), &n) != KORVEX_STATUS_OK) return;
                // Position 0 of the counter signal steps by 2 from scan to scan.
                if (fetched[id] == 0 && n > 0) first[id] = codes[0];
                for (std::int32_t j = 0; j < n; ++j)
                    if (codes[j] != (first[id] + 2 * (fetched[id] + j)) % 4096) bad.fetch_add(1);
                fetched[id] += n;
                if (status == KORVEX_STATUS_ENDED && n == 0) return;
            }
        });
        threads.emplace_back([id] {
            std::uint32_t count = 0;
            for (int i = 0; i < 100000; ++i) {
                const std::int32_t status = Korvex_Scans_Wait(id, 4000, 1000, &count);
                if (status == KORVEX_STATUS_ENDED || status == KORVEX_STATUS_NOT_OPEN) return;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (std::int16_t id = 0; id < 16; id += 2) Korvex_Sampling_Stop(id);
    for (std::uint16_t id = 1; id < 16; id += 2) Korvex_Device_Close(id);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(bad.load(), 0);
    for (std::int16_t id = 0; id < 16; id += 2) EXPECT_GT(fetched[id], 0) << "unit " << id;
}

}  // namespace
}  // namespace korvex::testing
