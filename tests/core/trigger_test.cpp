// SPDX-License-Identifier: MIT
// Trigger detection, scan by scan, on a slot of one list position.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "acquisition/trigger.h"

namespace korvex {
namespace {

// Feeds Trigger_Check one code at a time and compares its answer, and the arming it leaves in
// trigger_state, with worked cases. A TriggerSlot owns a UnitSlot and the ring that position 1
// points at. Scan stores a code, advances write_pos and only then asks, so the watched code lies
// one index behind write_pos. trigger_state starts at -1, not armed, and holds the arming code
// once armed.
struct TriggerSlot {
    std::unique_ptr<UnitSlot> slot = std::make_unique<UnitSlot>();
    std::vector<std::int16_t> ring;

    TriggerSlot(int mode, int level, int length = 8) : ring(length) {
        slot->settings.channel_count = 2;
        slot->settings.trigger_mode = static_cast<std::int8_t>(mode);
        slot->settings.trigger_level = static_cast<std::int16_t>(level);
        slot->settings.trigger_channel = 1;
        slot->settings.sample_count = length;
        slot->channel_buffer[0] = nullptr;  // position 0 is never read
        slot->channel_buffer[1] = ring.data();
        slot->trigger_state = -1;
    }

    // Stores one scan whose watched code is `code` and asks.
    bool Scan(std::int16_t code) {
        IoLockHeld held(slot->io_lock);
        ring[slot->write_pos] = code;
        slot->write_pos = (slot->write_pos + 1) % slot->settings.sample_count;
        return Trigger_Check(*slot);
    }
};

struct Row {
    int mode, level;
    std::vector<std::int16_t> codes;
    int fires_at;     // index into codes, -1: never
    int armed_at;     // index of the arming code, -1: never arms
    int armed_state;  // trigger_state once armed
};

TEST(TriggerCheck, WorkedExamples) {
    // Mode 4 arms more than 20 below the level and fires above it: at level 100, 80 does not arm,
    // 79 does, 100 does not fire and 101 does. Mode 5 mirrors this with 120, 121, 100 and 99. The
    // first row has ten codes for a ring of eight, so its last two land at indices 0 and 1.
    const Row rows[] = {
        {4, 100, {150, 120, 90, 80, 79, 80, 85, 10, 100, 101}, 9, 4, 79},
        {4, 100, {150, 200, 4095, 101, 99, 81, 80}, -1, -1, -1},
        {4, 10, {5, 3, 1, 0, 5, 10, 11}, 6, 3, 0},
        {4, 21, {1, 0, 21, 22}, 3, 1, 0},
        {5, 100, {50, 110, 120, 121, 130, 100, 99}, 6, 3, 121},
        {5, 4080, {4000, 4094, 4095, 4080, 4079}, 4, 2, 4095},
        {5, 4074, {4094, 4095, 4074, 4073}, 3, 1, 4095},
        {6, 100, {100, 101}, 1, -1, -1},
        {7, 100, {100, 99}, 1, -1, -1},
        // The arming scan never fires; an equal code fires in no mode.
        {4, 100, {0, 4095}, 1, 0, 0},
        {4, 100, {79, 100, 100}, -1, 0, 79},
        {5, 100, {121, 100}, -1, 0, 121},
    };
    for (const Row& row : rows) {
        TriggerSlot t(row.mode, row.level);
        int fired = -1;
        int armed = -1;
        for (std::size_t i = 0; i < row.codes.size(); ++i) {
            const bool was_armed = t.slot->trigger_state >= 0;
            const bool fire = t.Scan(row.codes[i]);
            // Notes only the step from unarmed to armed, so later codes cannot move the index.
            if (!was_armed && t.slot->trigger_state >= 0) armed = static_cast<int>(i);
            if (fire) {
                fired = static_cast<int>(i);
                break;
            }
        }
        EXPECT_EQ(fired, row.fires_at) << "mode " << row.mode << " level " << row.level;
        EXPECT_EQ(armed, row.armed_at) << "mode " << row.mode << " level " << row.level;
        if (row.armed_at >= 0) {
            // The first arming code stays: in the first row 10 follows 79, yet the state must
            // still be 79 when 101 fires.
            EXPECT_EQ(t.slot->trigger_state, row.armed_state);
        }
        if (row.mode >= 6) {
            EXPECT_EQ(t.slot->trigger_state, -1);
        }
    }
}

TEST(TriggerCheck, EdgeModesArmOnlyAtTheEndsForLevelsNearThem) {
    // Level - 20 is at most 1 here, so no code but 0 can arm: at level 21 a code of 1 is not below
    // 1, and at level 5 the limit would be negative.
    for (int level = 1; level <= 21; ++level) {
        TriggerSlot t(TRIGGER_RISING, level);
        t.Scan(1);
        EXPECT_EQ(t.slot->trigger_state, -1) << level;
        t.Scan(0);
        EXPECT_EQ(t.slot->trigger_state, 0) << level;
    }
    for (int level = 4074; level <= 4094; ++level) {
        TriggerSlot t(TRIGGER_FALLING, level);
        t.Scan(4094);
        EXPECT_EQ(t.slot->trigger_state, -1) << level;
        t.Scan(4095);
        EXPECT_EQ(t.slot->trigger_state, 4095) << level;
    }
}

TEST(TriggerCheck, WatchedCodeWrapsToTheRingsLastIndex) {
    TriggerSlot t(TRIGGER_ABOVE, 100, 4);
    // The zeros fill indices 0 to 2. With write_pos back at 0 after the next scan, one index
    // behind must mean 3, not -1.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(t.Scan(0));
    EXPECT_TRUE(t.Scan(200));  // stored at index 3; write_pos wraps to 0
    IoLockHeld held(t.slot->io_lock);
    EXPECT_EQ(t.slot->write_pos, 0);
}

TEST(TriggerCheck, SourcesOfTheOtherModes) {
    // Each source is tried with the others set, so a mode that listened to the wrong one would
    // fire too early.
    TriggerSlot soft(TRIGGER_SOFTWARE, 0);
    soft.slot->external_bit = 1;
    EXPECT_FALSE(soft.Scan(4095));
    soft.slot->soft_trigger.store(1);
    EXPECT_TRUE(soft.Scan(0));

    for (int mode : {TRIGGER_EXTERNAL, TRIGGER_EXTERNAL_ALT}) {
        TriggerSlot ext(mode, 0);
        ext.slot->soft_trigger.store(1);
        EXPECT_FALSE(ext.Scan(4095));
        ext.slot->external_bit = 1;
        EXPECT_TRUE(ext.Scan(0));
    }
    TriggerSlot level(TRIGGER_ABOVE, 100);
    level.slot->soft_trigger.store(1);
    level.slot->external_bit = 1;
    EXPECT_FALSE(level.Scan(50));

    TriggerSlot unknown(9, 100);
    unknown.slot->soft_trigger.store(1);
    unknown.slot->external_bit = 1;
    EXPECT_FALSE(unknown.Scan(4095));
    EXPECT_EQ(unknown.slot->trigger_state, -1);
}

}  // namespace
}  // namespace korvex
