// SPDX-License-Identifier: MIT
// Several threads on the in-process backend at once: units on their own
// threads with the control functions and enumerations running alongside,
// sampling at the unit's top rate, and units taken away mid-transfer. Run
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "backend_helpers.h"
#include "calibration/coefficients.h"

namespace korvex::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the simulator from many threads and judges it by totals that must come out exact. The
// draining helper opens a unit, starts it with a built request, then polls and reads until time is
// up, matching each word against a running counter. The other tests share atomics between threads
// that open, exchange and release handles while the main thread or a control thread changes the
// units. The fixture turns bus delays off, so a test that needs timing sets it itself, and again
// after a reset.
class Concurrency : public BackendTest {};

// Builds the 23-byte start request. List entries begin at byte 2, so at most 16 positions fit
// before byte 18, which stays 0 here. Position 9 becomes (1 << 5) | 0x10 = 0x30. The interval goes
// out as one less than its value, high byte first: 160 us gives 159, bytes 00 00 9F. An interval
// of 0 would wrap round.
std::vector<std::uint8_t> Start_Request(unsigned positions, std::uint32_t interval_us) {
    std::vector<std::uint8_t> r(23, 0);
    r[0] = 0x80;
    r[1] = static_cast<std::uint8_t>(positions);
    for (unsigned k = 0; k < positions; ++k)
        r[2 + k] = static_cast<std::uint8_t>(((k & 7) << 5) | (k < 8 ? 0x08 : 0x10));
    const std::uint32_t v = interval_us - 1;
    r[19] = static_cast<std::uint8_t>(v >> 16);
    r[20] = static_cast<std::uint8_t>(v >> 8);
    r[21] = static_cast<std::uint8_t>(v);
    return r;
}

// Drains one unit sampling 16 positions at 10 us per position for `run`,
// as an acquisition worker would, and checks that every word arrives once,
// in order, without an overflow.
void Drain_Top_Rate(int handle, std::chrono::milliseconds run) {
    const auto usb = Open(handle);
    ASSERT_NE(usb, nullptr);
    std::uint8_t block[128];
    KorvexSim_Unit_Calibration_Get(handle, block);
    const RangeCoefficients c = Coefficients_Derive(block);
    constexpr unsigned POSITIONS = 16;
    std::vector<std::uint8_t> data(400000);
    std::uint64_t next_word = 0;
    bool in_order = true;
    // One pass: poll, read the whole scans waiting, check them.
    auto pass = [&]() {
        const Exchanged status = Exchange(*usb, {0x60}, 4);
        ASSERT_TRUE(status.read.ok());
        ASSERT_EQ(status.reply[0] & 0x10, 0) << "overflow on unit " << handle;
        std::uint32_t backlog =
            ((status.reply[1] & 3u) << 16) | (status.reply[2] << 8) | status.reply[3];
        // 200000 words fill the 400000-byte buffer exactly. Dividing and multiplying by 16 drops a
        // scan still in progress: 37 waiting words become 32, and the other 5 are left for a later
        // pass.
        backlog = std::min<std::uint32_t>(backlog, 200000) / POSITIONS * POSITIONS;
        if (backlog == 0) return;
        const std::uint8_t request[4] = {0xA0, static_cast<std::uint8_t>(backlog >> 16),
                                         static_cast<std::uint8_t>(backlog >> 8),
                                         static_cast<std::uint8_t>(backlog)};
        ASSERT_TRUE(usb->Bulk_Write(request, 4, 1000).ok());
        const TransferResult read = usb->Bulk_Read(data.data(), 2 * backlog, 2000);
        ASSERT_TRUE(read.ok());
        ASSERT_EQ(read.moved, 2u * backlog);
        for (std::size_t i = 0; i < read.moved && in_order; i += 2, ++next_word) {
            const auto word = static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]);
            // The unit sends raw words, so the calibration is undone before comparing with the
            // counter, which wraps after 4095. The loop ends at the first mismatch, so one lost
            // word gives one failure, not thousands.
            in_order =
                Code_From_Raw(c.offset[0], c.gain[0], word) == static_cast<int>(next_word % 4096);
            EXPECT_TRUE(in_order) << "unit " << handle << " word " << next_word;
        }
    };
    ASSERT_TRUE(Exchange(*usb, Start_Request(POSITIONS, 160), 1).read.ok());
    const auto end = Clock::now() + run;
    // A failed ASSERT inside the lambda leaves just the lambda, so the loop has to look for a
    // fatal failure itself.
    while (Clock::now() < end && in_order && !::testing::Test::HasFatalFailure()) {
        pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(Exchange(*usb, {0x90}, 1).read.ok());
    pass();  // what came in after the last pass
    EXPECT_GT(next_word, 0u);
    // The stop request comes before the last pass, so no scan can be added between that read and
    // this count. A word lost or read twice would make the two sides differ.
    EXPECT_EQ(static_cast<std::int64_t>(next_word), KorvexSim_Unit_Scans_Taken(handle) * POSITIONS)
        << "unit " << handle;
}

TEST_F(Concurrency, TwoUnitsAtTheTopRateWithControlCallsAlongside) {
    KorvexSim_Bus_Timing_Set(125, 40000000);
    KorvexSim_Unit_Counter_Set(0, 1);
    KorvexSim_Unit_Counter_Set(1, 1);
    std::atomic<bool> done{false};
    std::thread control([&] {
        std::uint8_t value = 0;
        std::uint8_t bytes[32];
        while (!done.load()) {
            KorvexSim_Unit_Pio_Input_Set(0, ++value);
            KorvexSim_Unit_Signal_Set(1, 5, KORVEX_SIM_SINE, 1.0, value, 0.0);
            KorvexSim_Unit_Trigger_Level_Set(0, value & 1);
            KorvexSim_Unit_Requests(1, -1);
            KorvexSim_Unit_Last_Request(0, bytes, sizeof bytes);
            KorvexSim_Unit_Handles_Open(1);
            KorvexSim_Units_Present();
            platform::Interfaces_Enumerate(20);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread a([] { Drain_Top_Rate(0, std::chrono::milliseconds(400)); });
    std::thread b([] { Drain_Top_Rate(1, std::chrono::milliseconds(400)); });
    a.join();
    b.join();
    // Set after both drains have joined, so the control calls keep running for as long as either
    // unit is being read.
    done.store(true);
    control.join();
}

TEST_F(Concurrency, OneHandleAtATimeOnAUnitFromSeveralThreads) {
    KorvexSim_Unit_Pio_Input_Set(0, 0x3C);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    std::atomic<int> holding{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200;) {
                const auto usb = Open(0);
                if (!usb) {
                    std::this_thread::yield();
                    continue;
                }
                // The count is lowered while the handle is still open, since usb is released at
                // the end of the loop body. A second holder would therefore be seen as 2, and a
                // thread that opens right after a release cannot be mistaken for one.
                if (++holding != 1) ++wrong;
                const Exchanged e = Exchange(*usb, {0x10}, 1, 1000);
                if (!e.read.ok() || e.reply != std::vector<std::uint8_t>{0x3C}) ++wrong;
                --holding;
                ++i;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(0), 0);
    // Four threads make 200 exchanges each. A refused open does not advance i, so the total is 800
    // however often the threads collide.
    EXPECT_EQ(KorvexSim_Unit_Requests(0, 0x10), 800);
}

TEST_F(Concurrency, UnitsTakenAwayAndResetDuringTransfers) {
    KorvexSim_Bus_Timing_Set(50, 0);
    std::atomic<bool> done{false};
    std::atomic<int> gone{0};
    std::vector<std::thread> users;
    for (int handle = 0; handle < 2; ++handle)
        users.emplace_back([&, handle] {
            while (!done.load()) {
                const auto usb = Open(handle);
                if (!usb) continue;
                for (int i = 0; i < 50; ++i) {
                    // The 20 ms timeout keeps a silenced unit from holding its thread for long.
                    // Timeouts are tolerated here; a GONE result makes the thread drop the handle
                    // and open the unit anew.
                    const Exchanged e = Exchange(*usb, {0xF0, 0x00}, 2, 20);
                    if (e.write.status == TransferStatus::GONE ||
                        e.read.status == TransferStatus::GONE) {
                        ++gone;
                        break;
                    }
                }
            }
        });
    for (int round = 0; round < 20; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (round % 2 == 0) {
            // Rounds 0, 4, 8 unplug unit 0 and rounds 2, 6, 10 unit 1. The odd rounds reset, which
            // brings both units back and restores the default timing, hence the second timing
            // call. Round 19 is a reset.
            KorvexSim_Unit_Unplug(round % 4 == 0 ? 0 : 1);
            KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_SILENT, 0, -1, 0, 1);
        } else {
            KorvexSim_Reset();
            KorvexSim_Bus_Timing_Set(50, 0);
        }
    }
    done.store(true);
    for (auto& t : users) t.join();
    EXPECT_GT(gone.load(), 0);
}

}  // namespace
}  // namespace korvex::sim::testing
