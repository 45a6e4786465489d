// SPDX-License-Identifier: MIT
// Two units at the top rate (10 us per list position) for a few seconds:
// every scan arrives exactly once, in order, in its list position, with no
// overflow. KORVEX_TOP_RATE_SECONDS sets the length (default 2).
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "api_fixture.h"

namespace korvex::testing {
namespace {

using TopRate = ApiTest;

// Each unit gets its own thread that opens, starts, drains and checks it, so the two run side by
// side. An ASSERT inside the lambda leaves only that thread's work; the other unit carries on.
TEST_F(TopRate, TwoUnitsForSecondsWithoutLoss) {
    const char* env = std::getenv("KORVEX_TOP_RATE_SECONDS");
    // Text that is not a number gives 0 seconds: the loop is skipped and the scan count check then
    // fails, as 0 is not more than 0.
    const int seconds = env != nullptr ? std::atoi(env) : 2;
    KorvexSim_Unit_Counter_Set(0, 1);
    KorvexSim_Unit_Counter_Set(1, 1);
    std::vector<std::thread> pool;
    std::atomic<int> failures{0};
    std::atomic<std::int64_t> total{0};
    for (int u = 0; u < 2; ++u) {
        pool.emplace_back([&, u] {
            const auto id = static_cast<std::int16_t>(u);
            ASSERT_EQ(Korvex_Device_Open(static_cast<std::uint16_t>(u)), KORVEX_STATUS_OK);
            constexpr int POSITIONS = 4;
            SamplingSettings s = Settings_Make({{0, 0}, {5, 1}, {10, 2}, {15, 3}}, TRIGGER_SOFTWARE,
                                               POSITIONS * 10, 0, 400000);
            ASSERT_EQ(Korvex_Sample_Start(id, &s), KORVEX_STATUS_OK);
            ASSERT_EQ(Korvex_Sampling_Trigger(id), KORVEX_STATUS_OK);
            std::vector<std::int16_t> planar(POSITIONS * 100000);
            // Runs on across reads, so a lost, repeated or swapped scan shows as a wrong code even
            // at the seam between two reads.
            std::int64_t next = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // Capacity going in, scans delivered coming out, so it is set again on each pass;
                // otherwise a small read would cap the next one. The positions stay 100000 apart
                // in the buffer however few scans arrive.
                std::int32_t count = 100000;
                ASSERT_EQ(Korvex_Memory_Read(id, planar.data(), &count), KORVEX_STATUS_OK);
                for (std::int32_t i = 0; i < count; ++i, ++next)
                    for (int k = 0; k < POSITIONS; ++k)
                        if (planar[static_cast<std::size_t>(k) * 100000 + i] !=
                            Counter_Code(next, POSITIONS, k)) {
                            ++failures;
                            return;
                        }
            }
            std::uint8_t state = 0, overflow = 0;
            std::int32_t unread = 0;
            // Read before the stop, because the state must still be that of a running, triggered
            // unit.
            ASSERT_EQ(Korvex_Status_Read(id, &state, &overflow, &unread), KORVEX_STATUS_OK);
            EXPECT_EQ(overflow, 0) << "unit " << u;
            EXPECT_EQ(state, SAMPLING_TRIGGERED) << "unit " << u;
            // 25000 scans a second; allow for a slow machine but not for a stall.
            EXPECT_GT(next, 10000LL * seconds) << "unit " << u;
            total += next;
            EXPECT_EQ(Korvex_Sampling_Stop(id), KORVEX_STATUS_OK);
        });
    }
    // The threads use this function's locals by reference, and the totals are complete only after
    // both have ended.
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(failures.load(), 0);
    RecordProperty("scans", std::to_string(total.load()));
}

}  // namespace
}  // namespace korvex::testing
