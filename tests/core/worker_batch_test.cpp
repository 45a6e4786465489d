// SPDX-License-Identifier: MIT
// The worker's batch: ring indices, pre-trigger history, completion, and the
// block conversion against the plain per-word conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "acquisition/batch_store.h"
#include "calibration/calibration.h"

namespace korvex {
namespace {

// A slot of one or more list positions, rings of `length` scans, default
// coefficients, trigger ABOVE a level so tests choose the triggering scan by
// its code.
struct BatchSlot {
    std::unique_ptr<UnitSlot> slot = std::make_unique<UnitSlot>();
    std::vector<std::vector<std::int16_t>> rings;

    BatchSlot(int positions, int length, int pretrigger, int range = 0) : rings(positions) {
        const RangeCoefficients d = Coefficients_Default();
        std::memcpy(slot->range_offset, d.offset, sizeof d.offset);
        std::memcpy(slot->range_gain, d.gain, sizeof d.gain);
        SamplingSettings& s = slot->settings;
        s.channel_count = static_cast<std::int8_t>(positions);
        for (int k = 0; k < positions; ++k) {
            s.range[k] = static_cast<std::int8_t>(range);
            rings[k].assign(length, -1);
            slot->channel_buffer[k] = rings[k].data();
        }
        s.trigger_mode = TRIGGER_ABOVE;
        s.trigger_level = 2000;
        s.trigger_channel = 0;
        s.sample_count = length;
        s.pretrigger_count = pretrigger;
        slot->running.store(1);
    }

    // Stores scans whose position-0 codes are `codes` (range 0: raw = code*8).
    std::int32_t Store(const std::vector<int>& codes) {
        std::vector<std::uint8_t> raw;
        for (int code : codes) {
            for (int k = 0; k < slot->settings.channel_count; ++k) {
                const int word = code * 8;
                raw.push_back(static_cast<std::uint8_t>(word >> 8));
                raw.push_back(static_cast<std::uint8_t>(word));
            }
        }
        IoLockHeld held(slot->io_lock);
        return Batch_Store(*slot, raw.data(), static_cast<std::int32_t>(codes.size()));
    }

    // The unread scans of position 0 in fetch order.
    std::vector<int> Unread() {
        IoLockHeld held(slot->io_lock);
        std::vector<int> out;
        for (int i = 0; i < slot->unread_count; ++i)
            out.push_back(rings[0][(slot->read_pos + i) % slot->settings.sample_count]);
        return out;
    }
};

// Scan sN reads code N (below the level) unless it is the triggering scan.
constexpr int FIRE = 3000;

TEST(WorkerBatch, WorkedExampleScanByScan) {
    BatchSlot b(1, 8, 3);
    struct After {
        int write_pos, read_pos, unread, triggered;
    };
    const After table[] = {
        {1, 0, 1, 0}, {2, 0, 2, 0}, {3, 0, 3, 0}, {4, 0, 4, 0}, {5, 0, 5, 0},
        {6, 0, 6, 0}, {7, 0, 7, 0}, {0, 0, 8, 0}, {1, 1, 8, 0}, {2, 6, 4, 1},
        {3, 6, 5, 1}, {4, 6, 6, 1}, {5, 6, 7, 1}, {6, 6, 8, 1},
    };
    for (int s = 0; s < 14; ++s) {
        b.Store({s == 9 ? FIRE : s});
        IoLockHeld held(b.slot->io_lock);
        EXPECT_EQ(b.slot->write_pos, table[s].write_pos) << "s" << s;
        EXPECT_EQ(b.slot->read_pos, table[s].read_pos) << "s" << s;
        EXPECT_EQ(b.slot->unread_count, table[s].unread) << "s" << s;
        EXPECT_EQ(b.slot->triggered, table[s].triggered) << "s" << s;
        EXPECT_EQ(b.slot->running.load(), s == 13 ? 0 : 1) << "s" << s;
    }
    EXPECT_EQ(b.Unread(), (std::vector<int>{6, 7, 8, FIRE, 10, 11, 12, 13}));
}

TEST(WorkerBatch, CompletionMidBatchDropsTheRest) {
    BatchSlot b(2, 8, 3);
    std::vector<int> scans;
    for (int s = 0; s < 20; ++s) scans.push_back(s == 9 ? FIRE : s);
    EXPECT_EQ(b.Store(scans), 14);
    EXPECT_EQ(b.slot->running.load(), 0);
    EXPECT_EQ(b.Unread(), (std::vector<int>{6, 7, 8, FIRE, 10, 11, 12, 13}));
    IoLockHeld held(b.slot->io_lock);
    EXPECT_EQ(b.slot->write_pos, 6);
    EXPECT_EQ(b.rings[1], b.rings[0]);
}

TEST(WorkerBatch, HistoryLengthsAtTheEnds) {
    struct Case {
        int pretrigger, fire_on;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {0, 0, {FIRE, 1, 2, 3, 4, 5, 6, 7}},
        // P = L - 1: first asked on s7, which completes the run at index P.
        {7, 7, {0, 1, 2, 3, 4, 5, 6, FIRE}},
        // ... also when the trigger comes late and the rings have wrapped.
        {7, 20, {13, 14, 15, 16, 17, 18, 19, FIRE}},
        // Fetch-free run whose trigger comes late: only the newest history stays.
        {2, 30, {28, 29, FIRE, 31, 32, 33, 34, 35}},
    };
    for (const Case& c : cases) {
        BatchSlot b(1, 8, c.pretrigger);
        std::vector<int> scans;
        for (int s = 0; s < 40; ++s) scans.push_back(s == c.fire_on ? FIRE : s);
        b.Store(scans);
        EXPECT_EQ(b.slot->running.load(), 0) << c.pretrigger;
        EXPECT_EQ(b.Unread(), c.kept) << c.pretrigger;
    }
}

// The triggering scan is fetched at index P however the scans fall into
// batches, at both ends of the history and with rings of one scan.
TEST(WorkerBatch, TriggeringScanAtIndexPWhereverTheBatchesEnd) {
    for (const int length : {1, 2, 8}) {
        for (const int pretrigger : {0, length - 1}) {
            for (const int fire_on : {pretrigger, pretrigger + 5}) {
                std::vector<int> scans;
                for (int s = 0; s < fire_on + 2 * length + 2; ++s)
                    scans.push_back(s == fire_on ? FIRE : s % 100);
                for (std::size_t cut = 0; cut <= scans.size(); ++cut) {
                    BatchSlot b(2, length, pretrigger);
                    b.Store({scans.begin(), scans.begin() + static_cast<std::ptrdiff_t>(cut)});
                    if (b.slot->running.load() != 0)
                        b.Store({scans.begin() + static_cast<std::ptrdiff_t>(cut), scans.end()});
                    const std::vector<int> unread = b.Unread();
                    SCOPED_TRACE(testing::Message() << "L " << length << " P " << pretrigger
                                                    << " fire " << fire_on << " cut " << cut);
                    EXPECT_EQ(b.slot->running.load(), 0);
                    ASSERT_EQ(unread.size(), static_cast<std::size_t>(length));
                    EXPECT_EQ(unread[pretrigger], FIRE);
                    for (int i = 0; i < length; ++i) {
                        if (i != pretrigger) {
                            EXPECT_EQ(unread[i], (fire_on - pretrigger + i) % 100);
                        }
                    }
                }
            }
        }
    }
}

TEST(WorkerBatch, ScansWithinThePretriggerCountAreNeverExamined) {
    BatchSlot b(1, 16, 5);
    b.slot->settings.trigger_mode = TRIGGER_RISING;
    b.slot->settings.trigger_level = 100;
    // Five scans of 0 (not examined, so they cannot arm), then 200s forever.
    std::vector<int> scans(5, 0);
    scans.resize(40, 200);
    b.Store(scans);
    EXPECT_EQ(b.slot->trigger_state, -1);
    IoLockHeld held(b.slot->io_lock);
    EXPECT_EQ(b.slot->triggered, 0);
}

TEST(WorkerBatch, ExternalBitComesFromTheFirstWordOnly) {
    BatchSlot b(2, 8, 0);
    b.slot->settings.trigger_mode = TRIGGER_EXTERNAL;
    // Scan 0: bit 15 on the second word only. Scan 1: first word 80 10.
    const std::uint8_t raw[] = {0x00, 0x10, 0x80, 0x10, 0x80, 0x10, 0x00, 0x10};
    IoLockHeld held(b.slot->io_lock);
    Batch_Store(*b.slot, raw, 2);
    EXPECT_EQ(b.slot->triggered, 1);
    EXPECT_EQ(b.slot->read_pos, 1);  // fired on scan 1
    EXPECT_EQ(b.rings[0][1], 0x10 / 8);
    EXPECT_EQ(b.rings[1][0], b.rings[1][1]);  // bit 15 does not change the code
}

// Modes 1 to 3 watch no code, so their trigger_channel is not validated and
// must not be used: any value gives the run that 0 gives (under the
// sanitizers an index out of the positions' runs stops the test).
TEST(WorkerBatch, TriggerChannelPlaysNoPartOutsideTheLevelModes) {
    struct Run {
        std::vector<int> unread;
        int write_pos, read_pos, triggered, running;
        bool operator==(const Run&) const = default;
    };
    // Two batches of 12 scans, 2 positions, rings of 8, 3 scans of history;
    // the trigger comes on scan 9: its external bit, or the software request
    // made between the batches.
    const auto run = [](int mode, int channel) {
        BatchSlot b(2, 8, 3);
        b.slot->settings.trigger_mode = static_cast<std::int8_t>(mode);
        b.slot->settings.trigger_channel = static_cast<std::int8_t>(channel);
        std::vector<std::uint8_t> raw;
        for (int s = 0; s < 24; ++s) {
            const int word = s * 8 | (s == 9 && mode != TRIGGER_SOFTWARE ? 0x8000 : 0);
            for (int k = 0; k < 2; ++k) {
                raw.push_back(static_cast<std::uint8_t>(word >> 8));
                raw.push_back(static_cast<std::uint8_t>(word));
            }
        }
        {
            IoLockHeld held(b.slot->io_lock);
            Batch_Store(*b.slot, raw.data(), 9);
        }
        if (mode == TRIGGER_SOFTWARE) b.slot->soft_trigger.store(1);
        {
            IoLockHeld held(b.slot->io_lock);
            Batch_Store(*b.slot, raw.data() + 9 * 4, 15);
        }
        std::vector<int> unread = b.Unread();
        IoLockHeld held(b.slot->io_lock);
        return Run{std::move(unread), b.slot->write_pos, b.slot->read_pos, b.slot->triggered,
                   b.slot->running.load()};
    };
    for (const int mode : {TRIGGER_SOFTWARE, TRIGGER_EXTERNAL, TRIGGER_EXTERNAL_ALT}) {
        const Run with_zero = run(mode, 0);
        EXPECT_EQ(with_zero.unread, (std::vector<int>{6, 7, 8, 9, 10, 11, 12, 13})) << mode;
        EXPECT_EQ(with_zero.running, 0) << mode;
        for (const int channel : {-128, -1, 16, 99, 127}) {
            EXPECT_TRUE(run(mode, channel) == with_zero)
                << "mode " << mode << ", trigger_channel " << channel;
        }
    }
}

TEST(WorkerBatch, BlockConversionMatchesThePlainConversion) {
    // Every 16-bit word in every range, with coefficients that include a
    // span of 49, a span of 0 and a falling range.
    std::uint8_t block[CAL_BLOCK_BYTES] = {'C', 'A', 'L'};
    const std::uint16_t words[7][2] = {{0x4000, 49},     {0x3F00, 0x4100}, {0x4000, 0},
                                       {0x0100, 0x7000}, {0x4010, 0x3FF0}, {0x7FFF, 0x7FFF},
                                       {0, 0xFFFF}};
    for (int h = 0; h < 7; ++h) {
        block[14 + 4 * h] = static_cast<std::uint8_t>(words[h][0]);
        block[15 + 4 * h] = static_cast<std::uint8_t>(words[h][0] >> 8);
        block[16 + 4 * h] = static_cast<std::uint8_t>(words[h][1]);
        block[17 + 4 * h] = static_cast<std::uint8_t>(words[h][1] >> 8);
    }
    const RangeCoefficients c = Coefficients_Derive(block);
    constexpr int SCANS = 65536;
    BatchSlot b(RANGE_COUNT, SCANS + 1, 0);
    std::memcpy(b.slot->range_offset, c.offset, sizeof c.offset);
    std::memcpy(b.slot->range_gain, c.gain, sizeof c.gain);
    for (int r = 0; r < RANGE_COUNT; ++r) b.slot->settings.range[r] = static_cast<std::int8_t>(r);
    std::vector<std::uint8_t> raw;
    raw.reserve(2 * RANGE_COUNT * SCANS);
    for (int w = 0; w < SCANS; ++w)
        for (int r = 0; r < RANGE_COUNT; ++r) {
            raw.push_back(static_cast<std::uint8_t>(w >> 8));
            raw.push_back(static_cast<std::uint8_t>(w));
        }
    IoLockHeld held(b.slot->io_lock);
    b.slot->triggered = 1;  // the bulk path
    ASSERT_EQ(Batch_Store(*b.slot, raw.data(), SCANS), SCANS);
    int mismatches = 0;
    for (int r = 0; r < RANGE_COUNT; ++r)
        for (int w = 0; w < SCANS; ++w)
            if (b.rings[r][w] != Code_Convert(*b.slot, r, static_cast<std::uint16_t>(w)) &&
                ++mismatches < 5)
                ADD_FAILURE() << "range " << r << " word " << w;
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace korvex
