#include "acquisition/batch_store.h"

#include <algorithm>
#include <cstring>

#include "acquisition/block_convert.h"
#include "acquisition/trigger_search.h"

namespace korvex {
namespace {

// Codes converted per chunk, over all list positions: a chunk holds
// CHUNK_CODES / channel_count scans, so one position converts and searches
// as long a run as sixteen do.
constexpr std::int32_t CHUNK_CODES = 4096;

struct Scratch {
    std::int16_t codes[CHUNK_CODES];  // position k's run starts at k * chunk scans
    std::uint8_t external[CHUNK_CODES];
};

// Converts `scans` scans into scratch: one run of codes per list position
// and each scan's external bit (bit 15 of its first word as sent).
void Chunk_Convert(const UnitSlot& slot, const std::uint8_t* raw, std::int32_t scans,
                   std::int32_t stride_scans, Scratch& scratch) {
    const int cc = slot.settings.channel_count;
    for (std::int32_t j = 0; j < scans; ++j) scratch.external[j] = raw[2 * j * cc] >> 7;
    for (int k = 0; k < cc; ++k) {
        const int range = slot.settings.range[k];
        std::int16_t* run = scratch.codes + k * stride_scans;
        for (std::int32_t done = 0; done < scans; done += BLOCK_CONVERT_SCANS) {
            const std::int32_t part = std::min(BLOCK_CONVERT_SCANS, scans - done);
            Block_Convert(raw + 2 * static_cast<std::size_t>(done) * cc, cc, k, part,
                          slot.range_offset[range], slot.range_gain[range], run + done);
        }
    }
}

// Copies scratch scans [from, from + count) into the rings from write_pos
// on, wrapping; count <= sample_count, so at most two copies per position.
void Rings_Copy(UnitSlot& slot, const Scratch& scratch, std::int32_t stride_scans,
                std::int32_t at, std::int32_t from, std::int32_t count) REQUIRES(slot.io_lock) {
    const std::int32_t length = slot.settings.sample_count;
    const std::int32_t first = std::min(count, length - at);
    for (int k = 0; k < slot.settings.channel_count; ++k) {
        std::int16_t* ring = slot.channel_buffer[k];
        const std::int16_t* codes = scratch.codes + k * stride_scans + from;
        std::memcpy(ring + at, codes, sizeof(std::int16_t) * first);
        std::memcpy(ring, codes + first, sizeof(std::int16_t) * (count - first));
    }
}

std::int32_t Ring_Advance(std::int32_t index, std::int64_t by, std::int32_t length) {
    return static_cast<std::int32_t>((index + by) % length);
}

// Before the trigger: stores `count` scans as that many single stores would,
// full rings giving up their oldest scan to each new one. Of more than
// sample_count scans only the newest sample_count can survive, so only they
// are copied.
void Rings_Store_Overwriting(UnitSlot& slot, const Scratch& scratch, std::int32_t stride_scans,
                             std::int32_t from, std::int32_t count) REQUIRES(slot.io_lock) {
    const std::int32_t length = slot.settings.sample_count;
    const std::int32_t lost = std::max(0, count - length);
    Rings_Copy(slot, scratch, stride_scans, Ring_Advance(slot.write_pos, lost, length),
               from + lost, count - lost);
    slot.write_pos = Ring_Advance(slot.write_pos, count, length);
    slot.unread_count = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{slot.unread_count} + count, length));
    slot.read_pos = Ring_Advance(slot.write_pos, length - slot.unread_count, length);
}

}  // namespace

std::int32_t Batch_Store(UnitSlot& slot, const std::uint8_t* raw, std::int32_t scans) {
    const int cc = slot.settings.channel_count;
    const std::int32_t length = slot.settings.sample_count;
    const std::int32_t pretrigger = slot.settings.pretrigger_count;
    const std::int32_t chunk_scans = CHUNK_CODES / cc;
    Scratch scratch;
    std::int32_t stored = 0;
    while (stored < scans) {
        const std::int32_t chunk = std::min(chunk_scans, scans - stored);
        Chunk_Convert(slot, raw + 2 * static_cast<std::size_t>(stored) * cc, chunk, chunk_scans,
                      scratch);
        std::int32_t j = 0;
        if (!slot.triggered) {
            // Scan j is examined once it leaves more than pretrigger_count
            // scans unread: unread_count + j + 1 > pretrigger_count.
            const std::int32_t examined =
                static_cast<std::int32_t>(std::clamp<std::int64_t>(
                    std::int64_t{pretrigger} - slot.unread_count, 0, chunk));
            const ChunkView view{scratch.codes + slot.settings.trigger_channel * chunk_scans,
                                 scratch.external};
            const std::int32_t fire = Trigger_Search(slot, view, examined, chunk);
            j = fire < chunk ? fire + 1 : chunk;
            Rings_Store_Overwriting(slot, scratch, chunk_scans, 0, j);
            slot.external_bit = scratch.external[j - 1];
            if (fire < chunk) {
                slot.triggered = 1;
                slot.read_pos = Ring_Advance(slot.write_pos, length - pretrigger - 1, length);
                slot.unread_count = pretrigger + 1;
                if (slot.unread_count >= length) {
                    slot.running.store(0);
                    return stored + j;
                }
            }
        }
        // After the trigger: whole runs up to the completing scan. Completion
        // keeps unread_count below sample_count between scans, so there is
        // always room for one more.
        while (j < chunk) {
            const std::int32_t take = std::min(chunk - j, length - slot.unread_count);
            if (take <= 0) {  // rings already full: the run is complete
                slot.running.store(0);
                return stored + j;
            }
            Rings_Copy(slot, scratch, chunk_scans, slot.write_pos, j, take);
            slot.external_bit = scratch.external[j + take - 1];
            slot.unread_count += take;
            slot.write_pos = Ring_Advance(slot.write_pos, take, length);
            j += take;
            if (slot.unread_count >= length) {
                slot.running.store(0);
                return stored + j;
            }
        }
        stored += chunk;
    }
    return stored;
}

}  // namespace korvex
