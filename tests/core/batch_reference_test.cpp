// SPDX-License-Identifier: MIT
// The block path of the worker's batch against a literal scan-by-scan
// reference: convert each word with Code_Convert, store it, move the indices,
// ask Trigger_Check about each examined scan. Random batches in every trigger
// mode, with fetches between them, must leave identical rings, indices and
// states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "acquisition/batch_store.h"
#include "acquisition/trigger.h"
#include "calibration/calibration.h"

namespace korvex {
namespace {

// The rule of one scan, literally; returns false when the run completed.
bool Scan_Store(UnitSlot& slot, const std::uint8_t* scan) REQUIRES(slot.io_lock) {
    const int cc = slot.settings.channel_count;
    const std::int32_t length = slot.settings.sample_count;
    const std::int32_t pretrigger = slot.settings.pretrigger_count;
    // The external bit is bit 15 of position 0's word. Each scan overwrites it, so after a batch
    // it shows the last scan stored.
    slot.external_bit = scan[0] >> 7;
    for (int k = 0; k < cc; ++k) {
        // Words arrive high byte first: bytes 0x12 0x34 make 0x1234.
        const std::uint16_t word = static_cast<std::uint16_t>(scan[2 * k] << 8 | scan[2 * k + 1]);
        slot.channel_buffer[k][slot.write_pos] = Code_Convert(slot, slot.settings.range[k], word);
    }
    // A full ring drops its oldest unread scan. With length 3 and 3 unread, one more scan moves
    // read_pos on by one and the count stays 3.
    if (++slot.unread_count > length) {
        slot.read_pos = slot.read_pos + 1 == length ? 0 : slot.read_pos + 1;
        slot.unread_count = length;
    }
    // From here write_pos names the next slot to fill, so the scan just stored is at write_pos -
    // 1; the trigger arithmetic below relies on this.
    slot.write_pos = slot.write_pos + 1 == length ? 0 : slot.write_pos + 1;
    // After the trigger, the run ends once a full ring is unread. A fetch lowers unread_count, so
    // it lets the run take that many more scans.
    if (slot.triggered) {
        if (slot.unread_count >= length) {
            slot.running.store(0);
            return false;
        }
    } else if (slot.unread_count > pretrigger && Trigger_Check(slot)) {
        // Reached only with more than `pretrigger` scans unread, the current one included; until
        // then the short circuit keeps Trigger_Check from being called at all.
        slot.triggered = 1;
        // Moves the start of the unread scans to `pretrigger` scans before the trigger scan. With
        // length 7, pretrigger 3 and write_pos 2, this gives -2, which wraps to 5: slots 5, 6 and
        // 0 precede the trigger scan in slot 1, and 4 scans are unread.
        slot.read_pos = slot.write_pos - pretrigger - 1;
        if (slot.read_pos < 0) slot.read_pos += length;
        slot.unread_count = pretrigger + 1;
        // With pretrigger = length - 1 the ring is already full, so the run ends on the trigger
        // scan itself.
        if (slot.unread_count >= length) {
            slot.running.store(0);
            return false;
        }
    }
    return true;
}

std::int32_t Reference_Store(UnitSlot& slot, const std::uint8_t* raw, std::int32_t scans)
    REQUIRES(slot.io_lock) {
    const std::size_t scan_bytes = 2 * static_cast<std::size_t>(slot.settings.channel_count);
    // The count includes the scan that completed the run: if the third scan ends it, the result is
    // 3 and the rest of the batch is left unread.
    for (std::int32_t j = 0; j < scans; ++j)
        if (!Scan_Store(slot, raw + j * scan_bytes)) return j + 1;
    return scans;
}

// A unit slot together with the storage for its rings. The slot's channel_buffer points into
// `rings`, so the inner vectors must not be resized while the slot is in use.
struct Rings {
    std::unique_ptr<UnitSlot> slot = std::make_unique<UnitSlot>();
    std::vector<std::vector<std::int16_t>> rings;

    explicit Rings(const SamplingSettings& settings, const UnitSlot& coefficients)
        : rings(settings.channel_count) {
        // Only the coefficients are taken from the shared slot; indices, trigger state and flags
        // start fresh, so no run inherits anything from the one before.
        std::memcpy(slot->range_offset, coefficients.range_offset, sizeof slot->range_offset);
        std::memcpy(slot->range_gain, coefficients.range_gain, sizeof slot->range_gain);
        slot->settings = settings;
        for (int k = 0; k < settings.channel_count; ++k) {
            rings[k].assign(settings.sample_count, -1);
            slot->channel_buffer[k] = rings[k].data();
        }
        slot->running.store(1);
    }

    // The unread scans in fetch order, every position.
    std::vector<std::int16_t> Unread() const NO_THREAD_SAFETY_ANALYSIS {
        // Lists position 0's unread scans first, then position 1's, and so on. The modulo follows
        // the ring past its end: length 7, read_pos 5 and 4 unread visit slots 5, 6, 0, 1. The
        // test calls this and Fetch with the io_lock held.
        std::vector<std::int16_t> out;
        for (const auto& ring : rings)
            for (std::int32_t i = 0; i < slot->unread_count; ++i)
                out.push_back(ring[(slot->read_pos + i) % slot->settings.sample_count]);
        return out;
    }

    void Fetch(std::int32_t scans) NO_THREAD_SAFETY_ANALYSIS {
        // Asking for more than is unread takes what there is, so the count cannot fall below zero.
        const std::int32_t n = std::min(scans, slot->unread_count);
        slot->read_pos = (slot->read_pos + n) % slot->settings.sample_count;
        slot->unread_count -= n;
    }
};

// Words of a signal that moves between the ends of the code range, so that
// the edge modes arm and fire, with the external bit in pulses.
std::vector<std::uint8_t> Raw_Make(std::mt19937& random, int positions, std::int32_t scans) {
    std::vector<std::uint8_t> raw;
    std::uniform_int_distribution<int> word(0, 0x7FFF);
    std::uniform_int_distribution<int> pick(0, 9);
    for (std::int32_t j = 0; j < scans; ++j) {
        for (int k = 0; k < positions; ++k) {
            // Bit 15 starts clear, and only position 0 can get it below. About seven words in ten
            // stay uniformly random.
            int w = word(random);
            const int p = pick(random);
            if (p == 0) w = 0;                             // code 0
            if (p == 1) w = 0x7FFF;                        // code 4095
            if (p == 2) w = 0x4000 + (w & 0x3FF);          // near the middle
            if (k == 0 && pick(random) == 0) w |= 0x8000;  // external bit
            // High byte first, the order in which Scan_Store reads it back.
            raw.push_back(static_cast<std::uint8_t>(w >> 8));
            raw.push_back(static_cast<std::uint8_t>(w));
        }
    }
    return raw;
}

TEST(BatchReference, BlockPathMatchesScanByScan) {
    // The fixed seed makes a rerun of the same build draw the same cases, so the run and batch
    // numbers in a failure lead back to its input.
    std::mt19937 random(20261218);
    UnitSlot coefficients;
    const RangeCoefficients d = Coefficients_Default();
    std::memcpy(coefficients.range_offset, d.offset, sizeof d.offset);
    std::memcpy(coefficients.range_gain, d.gain, sizeof d.gain);
    // Levels crowd both ends of the code range, with a few between, because the signal jumps to
    // codes 0 and 4095.
    const int levels[] = {1, 2, 20, 21, 22, 1000, 2048, 4073, 4074, 4075, 4093, 4094};

    for (int run = 0; run < 3000; ++run) {
        SamplingSettings s{};
        s.channel_count =
            static_cast<std::int8_t>(std::uniform_int_distribution<int>(1, 16)(random));
        for (int k = 0; k < s.channel_count; ++k)
            s.range[k] =
                static_cast<std::int8_t>(std::uniform_int_distribution<int>(0, 13)(random));
        s.trigger_mode = static_cast<std::int8_t>(std::uniform_int_distribution<int>(1, 7)(random));
        s.trigger_level = static_cast<std::int16_t>(levels[random() % std::size(levels)]);
        s.trigger_channel = static_cast<std::int8_t>(random() % s.channel_count);
        const int lengths[] = {1, 2, 3, 7, 64, 300, 5000};
        s.sample_count = lengths[random() % std::size(lengths)];
        // Stays within 0 to sample_count - 1, so the pretrigger scans and the trigger scan fit in
        // the ring together.
        s.pretrigger_count = static_cast<std::int32_t>(random() % s.sample_count);
        // About a third of the runs are forced to the largest pretrigger, where the trigger and
        // the end of the run fall on the same scan.
        if (random() % 3 == 0) s.pretrigger_count = s.sample_count - 1;

        Rings block(s, coefficients), reference(s, coefficients);
        // Both slots must get the same flag, or their triggers could differ for a reason unrelated
        // to the block path.
        const bool soft = random() % 2 == 0;
        block.slot->soft_trigger.store(soft);
        reference.slot->soft_trigger.store(soft);
        SCOPED_TRACE(testing::Message()
                     << "run " << run << " mode " << int(s.trigger_mode) << " level "
                     << s.trigger_level << " L " << s.sample_count << " P " << s.pretrigger_count
                     << " cc " << int(s.channel_count));
        // A run ends early once the reference completes; the assertions below have by then shown
        // that both slots stopped together.
        for (int batch = 0; batch < 8 && reference.slot->running.load() != 0; ++batch) {
            // Batches cross the block path's chunks (4096 codes) and the rings' ends.
            const std::int32_t scans = std::uniform_int_distribution<std::int32_t>(
                1, random() % 4 == 0 ? 9000 / s.channel_count : 40)(random);
            const std::vector<std::uint8_t> raw = Raw_Make(random, s.channel_count, scans);
            std::int32_t stored_block = 0, stored_reference = 0;
            {
                IoLockHeld a(block.slot->io_lock);
                stored_block = Batch_Store(*block.slot, raw.data(), scans);
            }
            {
                IoLockHeld b(reference.slot->io_lock);
                stored_reference = Reference_Store(*reference.slot, raw.data(), scans);
            }
            SCOPED_TRACE(testing::Message() << "batch " << batch << " of " << scans);
            // Assertions rather than expectations: once the two slots differ, later batches would
            // only repeat the same divergence.
            ASSERT_EQ(stored_block, stored_reference);
            IoLockHeld a(block.slot->io_lock);
            IoLockHeld b(reference.slot->io_lock);
            ASSERT_EQ(block.slot->write_pos, reference.slot->write_pos);
            ASSERT_EQ(block.slot->read_pos, reference.slot->read_pos);
            ASSERT_EQ(block.slot->unread_count, reference.slot->unread_count);
            ASSERT_EQ(block.slot->triggered, reference.slot->triggered);
            ASSERT_EQ(block.slot->trigger_state, reference.slot->trigger_state);
            ASSERT_EQ(block.slot->external_bit, reference.slot->external_bit);
            ASSERT_EQ(block.slot->running.load(), reference.slot->running.load());
            // Compares only the unread scans, in fetch order; what the other ring slots hold does
            // not count.
            ASSERT_EQ(block.Unread(), reference.Unread());
            // A fetch between batches now and then, before and after the trigger.
            if (random() % 3 == 0) {
                // May exceed what is unread, which Rings::Fetch caps. Both sides drop the same
                // number, and the lowered count changes when later scans may trigger or complete
                // the run.
                const std::int32_t n = static_cast<std::int32_t>(random() % (s.sample_count + 1));
                block.Fetch(n);
                reference.Fetch(n);
            }
        }
    }
}

}  // namespace
}  // namespace korvex
