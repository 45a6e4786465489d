// SPDX-License-Identifier: MIT
#include "acquisition/batch_store.h"

#include <algorithm>
#include <cstring>

#include "acquisition/block_convert.h"
#include "acquisition/trigger.h"
#include "acquisition/trigger_search.h"

namespace korvex {
namespace {

// Codes converted per chunk before the trigger, over all list positions: a
// chunk holds CHUNK_CODES / channel_count scans, so one position converts
// and searches as long a run as sixteen do.
constexpr std::int32_t CHUNK_CODES = 4096;

struct Scratch {
    std::int16_t codes[CHUNK_CODES];  // position k's run starts at k * chunk scans
    std::uint8_t external[CHUNK_CODES];
};

// The external bit of scan j: bit 15 of its first word as sent.
std::uint8_t External_Bit(const std::uint8_t* raw, int positions, std::int32_t j) {
    return raw[2 * static_cast<std::size_t>(j) * positions] >> 7;
}

// Each list position's coefficients, in list order.
struct PositionCoefficients {
    std::int32_t offset[MAX_POSITIONS];
    double gain[MAX_POSITIONS];

    explicit PositionCoefficients(const UnitSlot& slot) {
        for (int k = 0; k < slot.settings.channel_count; ++k) {
            offset[k] = slot.range_offset[slot.settings.range[k]];
            gain[k] = slot.range_gain[slot.settings.range[k]];
        }
    }
};

std::int32_t Ring_Advance(std::int32_t index, std::int64_t by, std::int32_t length) {
    return static_cast<std::int32_t>((index + by) % length);
}

// Converts `scans` scans straight into the rings from ring index `at` on,
// wrapping: at most two conversions per position, no copy.
void Rings_Convert(UnitSlot& slot, const PositionCoefficients& c, const std::uint8_t* raw,
                   std::int32_t at, std::int32_t scans) REQUIRES(slot.io_lock) {
    const int cc = slot.settings.channel_count;
    const std::int32_t first = std::min(scans, slot.settings.sample_count - at);
    std::int16_t* runs[MAX_POSITIONS];
    for (int k = 0; k < cc; ++k) runs[k] = slot.channel_buffer[k] + at;
    Scans_Convert(raw, cc, first, c.offset, c.gain, runs);
    if (first == scans) return;
    for (int k = 0; k < cc; ++k) runs[k] = slot.channel_buffer[k];
    Scans_Convert(raw + 2 * static_cast<std::size_t>(first) * cc, cc, scans - first, c.offset,
                  c.gain, runs);
}

// Copies scratch scans [from, from + count) into the rings from ring index
// `at` on, wrapping; count <= sample_count, so at most two copies per
// position.
void Rings_Copy(UnitSlot& slot, const Scratch& scratch, std::int32_t stride_scans, std::int32_t at,
                std::int32_t from, std::int32_t count) REQUIRES(slot.io_lock) {
    const std::int32_t length = slot.settings.sample_count;
    const std::int32_t first = std::min(count, length - at);
    for (int k = 0; k < slot.settings.channel_count; ++k) {
        std::int16_t* ring = slot.channel_buffer[k];
        const std::int16_t* codes = scratch.codes + k * stride_scans + from;
        std::memcpy(ring + at, codes, sizeof(std::int16_t) * first);
        std::memcpy(ring, codes + first, sizeof(std::int16_t) * (count - first));
    }
}

// Before the trigger: stores `count` scans as that many single stores would,
// full rings giving up their oldest scan to each new one. Of more than
// sample_count scans only the newest sample_count can survive, so only they
// are copied.
void Rings_Store_Overwriting(UnitSlot& slot, const Scratch& scratch, std::int32_t stride_scans,
                             std::int32_t count) REQUIRES(slot.io_lock) {
    const std::int32_t length = slot.settings.sample_count;
    const std::int32_t lost = std::max(0, count - length);
    Rings_Copy(slot, scratch, stride_scans, Ring_Advance(slot.write_pos, lost, length), lost,
               count - lost);
    slot.write_pos = Ring_Advance(slot.write_pos, count, length);
    slot.unread_count = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{slot.unread_count} + count, length));
    slot.read_pos = Ring_Advance(slot.write_pos, length - slot.unread_count, length);
}

// After the trigger: appends `count` scans (count <= sample_count -
// unread_count) and completes the run once sample_count scans are unread.
// True when the run is complete.
bool Rings_Append(UnitSlot& slot, std::int32_t count) REQUIRES(slot.io_lock) {
    slot.unread_count += count;
    slot.write_pos = Ring_Advance(slot.write_pos, count, slot.settings.sample_count);
    if (slot.unread_count < slot.settings.sample_count) return false;
    slot.running.store(0);
    return true;
}

// Before the trigger: one chunk through scratch, searched for the trigger as
// a whole. Returns the scans of the chunk stored; sets `complete` when the
// run completed on the triggering scan.
std::int32_t Chunk_Before_Trigger(UnitSlot& slot, const PositionCoefficients& c,
                                  const std::uint8_t* raw, std::int32_t chunk,
                                  std::int32_t stride_scans, Scratch& scratch, bool& complete)
    REQUIRES(slot.io_lock) {
    const int cc = slot.settings.channel_count;
    const std::int32_t length = slot.settings.sample_count;
    const std::int32_t pretrigger = slot.settings.pretrigger_count;
    std::int16_t* runs[MAX_POSITIONS];
    for (int k = 0; k < cc; ++k) runs[k] = scratch.codes + k * stride_scans;
    Scans_Convert(raw, cc, chunk, c.offset, c.gain, runs);
    const bool external_mode = slot.settings.trigger_mode == TRIGGER_EXTERNAL ||
                               slot.settings.trigger_mode == TRIGGER_EXTERNAL_ALT;
    if (external_mode)
        for (std::int32_t j = 0; j < chunk; ++j) scratch.external[j] = External_Bit(raw, cc, j);

    // Scan j is examined once it leaves more than pretrigger_count scans
    // unread: unread_count + j + 1 > pretrigger_count.
    const std::int32_t examined = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{pretrigger} - slot.unread_count, 0, chunk));
    const ChunkView view{Trigger_Mode_Watches_Code(slot.settings.trigger_mode)
                             ? runs[slot.settings.trigger_channel]
                             : nullptr,
                         scratch.external};
    const std::int32_t fire = Trigger_Search(slot, view, examined, chunk);
    const std::int32_t through = fire < chunk ? fire + 1 : chunk;
    Rings_Store_Overwriting(slot, scratch, stride_scans, through);
    slot.external_bit = External_Bit(raw, cc, through - 1);
    if (fire == chunk) return chunk;

    // The triggering scan and the pretrigger_count scans before it become
    // the unread range.
    slot.triggered = 1;
    slot.read_pos = Ring_Advance(slot.write_pos, length - pretrigger - 1, length);
    slot.unread_count = pretrigger + 1;
    if (slot.unread_count >= length) {
        slot.running.store(0);
        complete = true;
        return through;
    }
    // The rest of the chunk is converted already: copied up to completion.
    const std::int32_t rest = std::min(chunk - through, length - slot.unread_count);
    if (rest > 0) {
        Rings_Copy(slot, scratch, stride_scans, slot.write_pos, through, rest);
        slot.external_bit = External_Bit(raw, cc, through + rest - 1);
        complete = Rings_Append(slot, rest);
    }
    return through + rest;
}

}  // namespace

std::int32_t Batch_Store(UnitSlot& slot, const std::uint8_t* raw, std::int32_t scans) {
    const int cc = slot.settings.channel_count;
    const std::int32_t chunk_scans = CHUNK_CODES / cc;
    const std::size_t scan_bytes = 2 * static_cast<std::size_t>(cc);
    const PositionCoefficients coefficients(slot);
    std::int32_t stored = 0;
    while (stored < scans) {
        const std::uint8_t* at = raw + stored * scan_bytes;
        bool complete = false;
        if (!slot.triggered) {
            Scratch scratch;
            stored +=
                Chunk_Before_Trigger(slot, coefficients, at, std::min(chunk_scans, scans - stored),
                                     chunk_scans, scratch, complete);
        } else {
            // After the trigger: the whole rest of the batch up to the
            // completing scan, straight into the rings. Completion keeps
            // unread_count below sample_count between batches.
            const std::int32_t take =
                std::min(scans - stored, slot.settings.sample_count - slot.unread_count);
            if (take <= 0) {  // rings already full: the run is complete
                slot.running.store(0);
                return stored;
            }
            Rings_Convert(slot, coefficients, at, slot.write_pos, take);
            slot.external_bit = External_Bit(at, cc, take - 1);
            complete = Rings_Append(slot, take);
            stored += take;
        }
        if (complete) return stored;
    }
    return stored;
}

}  // namespace korvex
