// SPDX-License-Identifier: MIT
// The unit model's sampling: scans into the sample memory, the FIFO
// messages, the counter signal, overflow, the trigger bit and both clocks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "calibration/coefficients.h"
#include "korvex_sim.h"
#include "model_helpers.h"
#include "simulator/scan_clock.h"

namespace korvex::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;

SignalSpec Dc(double volts) {
    SignalSpec s;
    s.kind = KORVEX_SIM_DC;
    s.offset_v = volts;
    return s;
}

// The code the library gets from a raw word in `range`.
int Code(const RangeCoefficients& c, int range, std::uint16_t word) {
    return Code_From_Raw(c.offset[range], c.gain[range], word);
}

TEST(ModelSampling, ExternalTicksTakeScansInListOrder) {
    UnitModel unit(0);
    // Channel 0 stands in the list twice, with ranges 0 and 5, so a scan must follow the positions
    // and not the channel numbers. The voltages set below are -2.0, 0.7 and 2.5 V.
    const std::pair<int, int> list[] = {{0, 0}, {9, 8}, {15, 13}, {0, 5}};
    for (int c : {0, 9, 15}) unit.Signal_Set(static_cast<unsigned>(c), Dc(0.3 * c - 2.0));
    unit.Clock_Tick(4);  // not sampling: nothing happens
    ASSERT_TRUE(Ask(unit, Start_Request({list[0], list[1], list[2], list[3]}, true)).has_value());
    EXPECT_TRUE(unit.Sampling());
    EXPECT_EQ(Fifo_Status(unit).backlog, 0u);
    unit.Clock_Tick(3);
    const FifoStatus status = Fifo_Status(unit);
    EXPECT_FALSE(status.overflow);
    EXPECT_EQ(status.backlog, 12u);
    EXPECT_EQ(unit.Scans_Taken(), 3);
    const auto words = Fifo_Read(unit, 12);
    ASSERT_EQ(words.size(), 12u);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Word i belongs to list position i % 4: word 6 is position 2, channel 15 with range 13.
        // The signals do not change with time, so a single conversion made now must give the same
        // raw word.
        const auto& [channel, range] = list[i % 4];
        EXPECT_EQ(words[i], Single_Convert(unit, channel, range)) << "word " << i;
    }
    EXPECT_EQ(Fifo_Status(unit).backlog, 0u);
}

TEST(ModelSampling, FifoReadTakesWholeWordsOldestFirstAndAnswersShortWhenFewerWait) {
    UnitModel unit(0);
    unit.Counter_Set(true);
    const RangeCoefficients c = Coefficients_Derive(unit.Calibration_Get().data());
    Ask(unit, Start_Request({{1, 0}, {2, 0}}, true));
    // Five scans of two positions store words 0 to 9. With the counter on, each word's code is its
    // own number, so the codes below show which words a read took.
    unit.Clock_Tick(5);
    auto words = Fifo_Read(unit, 4);
    ASSERT_EQ(words.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Code(c, 0, words[i]), i);

    // A read of 3 bytes: one whole word and the high byte of the next; the
    // reply goes on with its low byte.
    unit.Request_Receive(Fifo_Read_Request(4).data(), 4);
    std::uint8_t out[16] = {};
    // Four words are eight bytes, given out as 3 and then 5. The second part's offset of 3 tells
    // where in the reply it goes on, and `more` stays true until the last byte is out.
    UnitModel::Reply part = unit.Reply_Read(out, 3);
    EXPECT_TRUE(part.pending);
    EXPECT_EQ(part.length, 3u);
    EXPECT_TRUE(part.more);
    part = unit.Reply_Read(out + 3, sizeof out - 3);
    EXPECT_EQ(part.length, 5u);
    EXPECT_EQ(part.offset, 3u);
    EXPECT_FALSE(part.more);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Code(c, 0, static_cast<std::uint16_t>(out[2 * i] << 8 | out[2 * i + 1])), 4 + i);
    EXPECT_EQ(Fifo_Status(unit).backlog, 2u);

    // Cut after 3 bytes (a short reply): the word sent in half stays.
    unit.Request_Receive(Fifo_Read_Request(2).data(), 4);
    // The cut ends the reply, unlike the partial read above: `more` is false though four bytes
    // were asked for. Word 8 went out whole and is gone; of word 9 only the high byte went out, so
    // it still counts in the backlog and is sent again in full by the next read.
    part = unit.Reply_Cut(out, 3);
    EXPECT_EQ(part.length, 3u);
    EXPECT_FALSE(part.more);
    EXPECT_EQ(Code(c, 0, static_cast<std::uint16_t>(out[0] << 8 | out[1])), 8);
    EXPECT_EQ(Fifo_Status(unit).backlog, 1u);
    unit.Clock_Tick(2);
    words = Fifo_Read(unit, 100);  // fewer wait: a short reply
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(out[2], words[0] >> 8);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Code(c, 0, words[i]), 9 + i);

    const auto empty = Ask(unit, Fifo_Read_Request(10));
    ASSERT_TRUE(empty.has_value());  // an empty reply, not none
    EXPECT_TRUE(empty->empty());
}

TEST(ModelSampling, FifoReadWordCountUsesEighteenBits) {
    UnitModel unit(0);
    Ask(unit, Start_Request({{0, 0}}, true));
    unit.Clock_Tick(70000);
    // 0x01_1170 words: bit 16 lies in byte 1; bits 7..2 of byte 1 are not part of it.
    const auto reply = Ask(unit, {0xA0, 0xFD, 0x11, 0x70});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->size(), 2u * 70000);
    const FifoStatus status = Fifo_Status(unit);
    EXPECT_EQ(status.backlog, 0u);
}

// The checkable signal converts, in every list position's range setting,
// to the word number mod 4096, whatever block the unit holds.
TEST(ModelSampling, CounterConvertsToTheWordNumberWithTheUnitsCalibration) {
    Bytes custom(128, 0);
    custom[0] = 'C', custom[1] = 'A', custom[2] = 'L', custom[3] = 0x99;
    const int zero[7] = {0x4000, 0x3000, 0x5000, 0x4321, 0x2F00, 0x4800, 0x3C00};
    const int span[7] = {0x3FFF, 0x2000, 0x2FFF, 0x0900, 0x2E00, 0x37FF, 0x1234};
    for (int h = 0; h < 7; ++h) {
        // Each pair is stored low byte first, the zero value and then the span, from byte 14 on:
        // pair 0 takes bytes 14 to 17 and pair 6 bytes 38 to 41. The case cut to 30 bytes
        // therefore ends after the fourth pair.
        custom[14 + 4 * h] = zero[h] & 0xFF, custom[15 + 4 * h] = zero[h] >> 8;
        custom[16 + 4 * h] = span[h] & 0xFF, custom[17 + 4 * h] = span[h] >> 8;
    }
    Bytes unsigned_block = custom;
    unsigned_block[2] = 'l';
    struct Case {
        const char* name;
        Bytes block;
        std::size_t length;
        bool derived;  // the library derives from the block, else defaults
    } cases[] = {
        {"default", {}, 0, true},
        {"custom", custom, 128, true},
        {"custom short", custom, 30, false},
        {"no signature", unsigned_block, 128, false},
    };
    const std::pair<int, int> list[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4},
                                        {5, 5}, {6, 6}, {7, 3}, {8, 0}};
    constexpr int POSITIONS = 9;
    for (const Case& c : cases) {
        UnitModel unit(0);
        if (!c.block.empty()) unit.Calibration_Set(c.block.data(), c.length);
        const auto block = unit.Calibration_Get();
        // The unit must make its raw words with the same coefficients the library would use for
        // this block. If the two sides chose different sets, the codes would not come back as word
        // numbers.
        const RangeCoefficients coefficients =
            c.derived ? Coefficients_Derive(block.data()) : Coefficients_Default();
        unit.Counter_Set(true);
        Ask(unit, Start_Request({list[0], list[1], list[2], list[3], list[4], list[5], list[6],
                                 list[7], list[8]},
                                true));
        unit.Clock_Tick(1000);  // 9000 words: the code wraps twice
        const auto words = Fifo_Read(unit, 9000);
        ASSERT_EQ(words.size(), 9000u) << c.name;
        int wrong = 0;
        for (std::size_t w = 0; w < words.size(); ++w) {
            const int range = list[w % POSITIONS].second;
            // The increment sits behind the comparison, so it counts mismatches only, and the
            // first four are printed in detail; the total is checked after the loop.
            if (Code(coefficients, range, words[w]) != static_cast<int>(w % 4096) && ++wrong < 5)
                ADD_FAILURE() << c.name << ": word " << w << " range " << range << " raw "
                              << words[w];
            if (w % POSITIONS == 0) {
                EXPECT_EQ(words[w] & 0x8000, 0);
            }
        }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST(ModelSampling, FixedRawWordOverridesTheCounterOnItsChannel) {
    UnitModel unit(0);
    unit.Counter_Set(true);
    SignalSpec fixed;
    fixed.raw_fixed = true;
    fixed.raw_word = 0x1234;
    unit.Signal_Set(3, fixed);
    Ask(unit, Start_Request({{2, 0}, {3, 0}}, true));
    unit.Clock_Tick(3);
    const auto words = Fifo_Read(unit, 6);
    ASSERT_EQ(words.size(), 6u);
    for (std::size_t i = 1; i < 6; i += 2) EXPECT_EQ(words[i], 0x1234);
}

TEST(ModelSampling, FullMemoryDropsWholeScansAndKeepsOverflowUntilTheNextStart) {
    UnitModel unit(0);
    unit.Counter_Set(true);
    const RangeCoefficients c = Coefficients_Derive(unit.Calibration_Get().data());
    Ask(unit, Start_Request({{0, 0}, {1, 0}, {2, 0}}, true));
    // The division rounds down, so 43690 scans fill 131070 words and leave less than one scan's
    // space.
    constexpr std::uint32_t FITTING = KORVEX_SIM_SAMPLE_MEMORY_WORDS / 3;  // 43690 scans
    unit.Clock_Tick(FITTING);
    EXPECT_FALSE(Fifo_Status(unit).overflow);
    unit.Clock_Tick(1);  // does not fit: dropped whole, no partial scan
    FifoStatus status = Fifo_Status(unit);
    EXPECT_TRUE(status.overflow);
    EXPECT_EQ(status.backlog, FITTING * 3);
    EXPECT_EQ(unit.Scans_Taken(), FITTING + 1);

    auto words = Fifo_Read(unit, FITTING * 3);
    ASSERT_EQ(words.size(), FITTING * 3);
    EXPECT_EQ(Code(c, 0, words.back()), static_cast<int>((FITTING * 3 - 1) % 4096));
    unit.Clock_Tick(1);  // fits again; the dropped scan leaves a gap in the count
    words = Fifo_Read(unit, 3);
    ASSERT_EQ(words.size(), 3u);
    // The dropped scan used up the numbers 131070 to 131072, so this one begins at 131073, code 1.
    // Without the gap it would be 4094.
    EXPECT_EQ(Code(c, 0, words[0]), static_cast<int>(((FITTING + 1) * 3) % 4096));
    EXPECT_TRUE(Fifo_Status(unit).overflow);  // sticky

    // A start empties the memory, sets the scan count back to zero and clears the overflow;
    // reading the memory empty did not clear it.
    Ask(unit, Start_Request({{0, 0}}, true));
    status = Fifo_Status(unit);
    EXPECT_FALSE(status.overflow);
    EXPECT_EQ(status.backlog, 0u);
    EXPECT_EQ(unit.Scans_Taken(), 0);
}

TEST(ModelSampling, TriggerInputRidesOnBitFifteenOfEachScansFirstWord) {
    struct Case {
        const char* name;
        void (*arm)(UnitModel&);
        std::vector<int> high;  // scans 0..11 with the input high
    } cases[] = {
        {"low", [](UnitModel& u) { u.Trigger_Level_Set(false); }, {}},
        {"high",
         [](UnitModel& u) { u.Trigger_Level_Set(true); },
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"pulse", [](UnitModel& u) { u.Trigger_Pulse(3, 2); }, {3, 4}},
        {"train", [](UnitModel& u) { u.Trigger_Train(1, 4, 2); }, {1, 2, 5, 6, 9, 10}},
        {"level after pulse",
         [](UnitModel& u) {
             u.Trigger_Pulse(0, 100);
             u.Trigger_Level_Set(false);
         },
         {}},
    };
    for (const Case& c : cases) {
        UnitModel unit(0);
        unit.Counter_Set(true);
        c.arm(unit);
        for (int run = 0; run < 2; ++run) {  // scans count from each start
            Ask(unit, Start_Request({{4, 2}, {5, 2}}, true));
            unit.Clock_Tick(12);
            const auto words = Fifo_Read(unit, 24);
            ASSERT_EQ(words.size(), 24u);
            for (int s = 0; s < 12; ++s) {
                const bool expected = std::find(c.high.begin(), c.high.end(), s) != c.high.end();
                EXPECT_EQ((words[2 * s] & 0x8000) != 0, expected) << c.name << " scan " << s;
                EXPECT_EQ(words[2 * s + 1] & 0x8000, 0) << c.name << " scan " << s;
            }
        }
    }
}

TEST(ModelSampling, FixedRawWordOnTheFirstPositionStillCarriesTheTriggerInput) {
    UnitModel unit(0);
    SignalSpec fixed;
    fixed.raw_fixed = true;
    fixed.raw_word = 0x7FFF;
    unit.Signal_Set(0, fixed);
    fixed.raw_word = 0x8010;
    unit.Signal_Set(1, fixed);
    Ask(unit, Start_Request({{0, 0}, {1, 0}}, true));
    // Scan 1 has the input high, which turns 0x7FFF into 0xFFFF. The second position's 0x8010 has
    // bit 15 from its own fixed word and comes out unchanged in both scans.
    unit.Trigger_Pulse(1, 1);
    unit.Clock_Tick(2);
    EXPECT_EQ(Fifo_Read(unit, 4), (std::vector<std::uint16_t>{0x7FFF, 0x8010, 0xFFFF, 0x8010}));
}

TEST(ModelSampling, StopEndsTheScansAndLeavesTheMemoryReadable) {
    UnitModel unit(0);
    Ask(unit, Start_Request({{0, 0}, {1, 1}}, true));
    unit.Clock_Tick(3);
    EXPECT_EQ(Ask(unit, {0x90})->size(), 1u);
    EXPECT_FALSE(unit.Sampling());
    unit.Clock_Tick(3);
    EXPECT_EQ(unit.Scans_Taken(), 3);
    EXPECT_EQ(Fifo_Status(unit).backlog, 6u);
    EXPECT_EQ(Fifo_Read(unit, 6).size(), 6u);
}

TEST(ModelSampling, StartWithoutAValidListDoesNotSample) {
    for (std::uint8_t positions : {0, 17, 255}) {
        UnitModel unit(0);
        Bytes start = Start_Request({{0, 0}}, true);
        // Byte 1 holds the number of positions. A list has 1 to 16, so 0 and 17 are the nearest
        // values outside; the request is still answered, but no sampling begins.
        start[1] = positions;
        EXPECT_TRUE(Ask(unit, start).has_value());
        EXPECT_FALSE(unit.Sampling()) << int(positions);
        unit.Clock_Tick(5);
        EXPECT_EQ(Fifo_Status(unit).backlog, 0u);
    }
}

TEST(ModelSampling, TicksDoNotDriveTheInternalClock) {
    UnitModel unit(0);
    // At 2^24 us per scan no internal edge falls within the test, so a count above zero could only
    // come from the ticks or the rate, which belong to the external clock.
    Ask(unit, Start_Request({{0, 0}}, false, 16777216));  // one scan per 16.8 s
    unit.Clock_Tick(5);
    unit.Clock_Rate_Set(1e6);
    EXPECT_EQ(unit.Scans_Taken(), 0);
}

// The scans taken lie between what the time surely elapsed since the start
// and what at most elapsed allow.
void Expect_Paced(std::int64_t taken, Clock::duration surely, Clock::duration at_most,
                  double scans_per_second) {
    // Both bounds are widened by one scan for the rounding and for an edge close to a reading.
    // With 40 ms surely elapsed at 2000 scans per second, 80 are expected and 79 are enough.
    const double low = std::chrono::duration<double>(surely).count() * scans_per_second;
    const double high = std::chrono::duration<double>(at_most).count() * scans_per_second;
    EXPECT_GE(taken, static_cast<std::int64_t>(low) - 1);
    EXPECT_LE(taken, static_cast<std::int64_t>(high) + 1);
    EXPECT_GT(taken, 0);
}

TEST(ModelSampling, InternalClockTakesOneScanPerIntervalEvenAtTheTopRate) {
    struct Case {
        unsigned positions;
        // Sixteen positions at 10 us per conversion take the whole 160 us interval, which makes
        // 100000 words per second; two positions at 500 us leave most of the interval idle.
        std::uint32_t interval_us;
    } cases[] = {{2, 500}, {16, 160}};
    for (const Case& c : cases) {
        UnitModel unit(0);
        unit.Counter_Set(true);
        const RangeCoefficients coefficients = Coefficients_Derive(unit.Calibration_Get().data());
        Bytes start = Start_Request({{0, 0}}, false, c.interval_us);
        start[1] = static_cast<std::uint8_t>(c.positions);
        for (unsigned k = 0; k < c.positions; ++k) start[2 + k] = Code_Of(static_cast<int>(k), 0);
        // Clock readings on both sides of the start and of the count bracket the true elapsed
        // time, so a slow machine widens the bounds and does not fail the test.
        const auto before_start = Clock::now();
        Ask(unit, start);
        const auto after_start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const auto before = Clock::now();
        const std::int64_t taken = unit.Scans_Taken();
        const auto after = Clock::now();
        Expect_Paced(taken, before - after_start, after - before_start, 1e6 / c.interval_us);

        const FifoStatus status = Fifo_Status(unit);
        EXPECT_FALSE(status.overflow);
        const auto words = Fifo_Read(unit, status.backlog);
        ASSERT_EQ(words.size(), status.backlog);
        ASSERT_GE(words.size(), static_cast<std::size_t>(taken) * c.positions);
        for (std::size_t w = 0; w < words.size(); ++w)
            ASSERT_EQ(Code(coefficients, 0, words[w]), static_cast<int>(w % 4096)) << w;
    }
}

// A scan's words enter one conversion (10 us) apart, the last at its edge.
TEST(ModelSampling, ScanWordsEnterOneConversionApartEndingAtTheScansEdge) {
    using std::chrono::microseconds;
    const SteadyClock::time_point t0 = SteadyClock::time_point{} + std::chrono::hours(1);
    ScanClock clock;
    // Scan 0 ends at 1000 us, so its four words are due at 970, 980, 990 and 1000 us; scan 1's
    // first word follows at 1970. Times are passed in, so nothing here waits.
    clock.Start_Internal(t0, 1000, 4);
    const std::pair<int, std::uint64_t> internal[] = {
        {0, 0}, {969, 0}, {970, 1}, {979, 1}, {980, 2}, {999, 3}, {1000, 4}, {1970, 5}, {2000, 8}};
    for (const auto& [us, words] : internal)
        EXPECT_EQ(clock.Words_Due(t0 + microseconds(us)), words) << us << " us";
    EXPECT_EQ(clock.Internal_Scan_End(1), t0 + microseconds(2000));
    EXPECT_EQ(clock.Internal_Conversion(), microseconds(10));
    // Scan 2 would bring words at 2970, 2980, 2990 and 3000 us. Two are in by 2985, so the count
    // stays at 8 + 2.
    clock.Stop(t0 + microseconds(2985));  // inside scan 2: it stays cut
    EXPECT_EQ(clock.Words_Due(t0 + microseconds(9000)), 10u);

    // A new start counts from zero. At 1000 scans per second and two positions the words are due
    // at 990 and 1000, then at 1990 and 2000 us.
    clock.Start_External(t0, 2);
    clock.External_Rate_Set(t0, 1000.0);
    const std::pair<int, std::uint64_t> external[] = {{989, 0}, {990, 1}, {1000, 2}, {1995, 3}};
    for (const auto& [us, words] : external)
        EXPECT_EQ(clock.Words_Due(t0 + microseconds(us)), words) << us << " us";
    // At 1995 us three words are in and the second scan lacks one: 3 + 1 + 3 * 2 = 10.
    clock.Scans_Add(t0 + microseconds(1995), 3);  // the cut scan first, then 3 whole ones
    EXPECT_EQ(clock.Words_Due(t0 + microseconds(1995)), 10u);
    // The next edge is one full interval after the tick, not at 2000 us, so its first word is due
    // 990 us after the tick.
    EXPECT_EQ(clock.Words_Due(t0 + microseconds(1995 + 990)), 11u);  // the rate from the tick on
}

// So a poll finds a backlog that is not a whole number of scans.
TEST(ModelSampling, APollCanFindPartOfAScan) {
    UnitModel unit(0);
    Bytes start = Start_Request({{0, 0}}, false, 160);
    start[1] = 16;
    for (unsigned k = 0; k < 16; ++k) start[2 + k] = Code_Of(static_cast<int>(k), 0);
    Ask(unit, start);
    bool partial = false;
    // The backlog is a multiple of 16 for only about 10 us of each 160 us, so one of these polls
    // soon finds a part; the limit of 2000 ends the loop if scans enter whole.
    for (int poll = 0; poll < 2000 && !partial; ++poll) {
        partial = Fifo_Status(unit).backlog % 16 != 0;
        std::this_thread::sleep_for(std::chrono::microseconds(37));
    }
    EXPECT_TRUE(partial);
}

TEST(ModelSampling, ExternalRateTakesScansAtThatRateUntilSetToZero) {
    UnitModel unit(0);
    unit.Clock_Rate_Set(2000.0);  // kept for the start
    const auto before_start = Clock::now();
    Ask(unit, Start_Request({{0, 0}}, true, 1));
    const auto after_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto before = Clock::now();
    // Rate zero ends the counting at a moment between the two readings, so the count can be read
    // afterwards without growing.
    unit.Clock_Rate_Set(0.0);
    const auto after = Clock::now();
    const std::int64_t taken = unit.Scans_Taken();
    Expect_Paced(taken, before - after_start, after - before_start, 2000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(unit.Scans_Taken(), taken);
    unit.Clock_Tick(7);
    EXPECT_EQ(unit.Scans_Taken(), taken + 7);
}

}  // namespace
}  // namespace korvex::sim::testing
