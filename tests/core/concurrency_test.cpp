// Several threads on one unit and on several units at once; opens, closes,
// starts, stops, releases and fetches racing each other. Run under
// ThreadSanitizer in CI; every status must be one the export may answer.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "api_fixture.h"

namespace korvex::testing {
namespace {

using Concurrency = ApiTest;

void Run_For(std::chrono::milliseconds how_long, int threads, const std::function<void(int, std::atomic<bool>&)>& body) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { body(t, stop); });
    std::this_thread::sleep_for(how_long);
    stop.store(true);
    for (std::thread& thread : pool) thread.join();
}

#define EXPECT_IN(value, ...)                                           \
    do {                                                                \
        const std::set<int> allowed_{__VA_ARGS__};                      \
        const int value_ = (value);                                     \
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
            if (Korvex_Pio_Write(0, static_cast<std::uint8_t>(t & 3)) != KORVEX_STATUS_OK) ++failures;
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
            SamplingSettings s = Settings_Make({{0, 0}, {1, 1}, {2, 2}}, TRIGGER_SOFTWARE, 300, 0, 500);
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
                case 2:
                    EXPECT_IN(Korvex_Memory_Read(0, codes.data(), &count), 0, 12);
                    break;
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
