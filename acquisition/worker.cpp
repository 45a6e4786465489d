#include "acquisition/worker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "acquisition/block_convert.h"
#include "acquisition/pacing.h"
#include "acquisition/trigger.h"
#include "calibration/calibration.h"

namespace korvex {
namespace {

// Scans converted per step into the worker's planar scratch area.
constexpr std::int32_t CONVERT_CHUNK_SCANS = BLOCK_CONVERT_SCANS;

// A pass whose poll brought no fresh result pauses this long, so a unit that
// stops answering never turns the worker into a busy loop...
constexpr auto FAILED_POLL_PAUSE = std::chrono::milliseconds(10);
// ... and once polls have failed for this long the acquisition ends by
// itself; everything stored so far stays fetchable. A unit reported gone
// ends it at once.
constexpr auto UNIT_LOST_AFTER = std::chrono::milliseconds(1000);

struct Scratch {
    std::int16_t codes[MAX_POSITIONS][CONVERT_CHUNK_SCANS];
    std::uint8_t external[CONVERT_CHUNK_SCANS];
};

// Converts `scans` scans into scratch, one run per list position, and takes
// each scan's external bit from its first word.
void Chunk_Convert(const UnitSlot& slot, const std::uint8_t* raw, std::int32_t scans,
                   Scratch& scratch) {
    const int cc = slot.settings.channel_count;
    for (std::int32_t j = 0; j < scans; ++j) scratch.external[j] = raw[2 * j * cc] >> 7;
    std::int32_t offsets[MAX_POSITIONS];
    double gains[MAX_POSITIONS];
    std::int16_t* runs[MAX_POSITIONS];
    for (int k = 0; k < cc; ++k) {
        const int range = slot.settings.range[k];
        offsets[k] = slot.range_offset[range];
        gains[k] = slot.range_gain[range];
        runs[k] = scratch.codes[k];
    }
    Scans_Convert(raw, cc, scans, offsets, gains, runs);
}

// Copies scratch scans [from, from+count) of every position into the rings at
// write_pos, wrapping: at most two copies per position. count <= sample_count.
void Rings_Append(UnitSlot& slot, const Scratch& scratch, std::int32_t from, std::int32_t count)
    REQUIRES(slot.io_lock) {
    const std::int32_t length = slot.settings.sample_count;
    const std::int32_t first = std::min(count, length - slot.write_pos);
    for (int k = 0; k < slot.settings.channel_count; ++k) {
        std::int16_t* ring = slot.channel_buffer[k];
        const std::int16_t* codes = scratch.codes[k] + from;
        std::memcpy(ring + slot.write_pos, codes, sizeof(std::int16_t) * first);
        std::memcpy(ring, codes + first, sizeof(std::int16_t) * (count - first));
    }
}

}  // namespace

StatusCode Fifo_Status_Read(UnitSlot& slot, FifoStatus* result, ExchangeDetail* detail) {
    std::uint8_t message[4] = {CMD_FIFO_STATUS, 0, 0, 0};
    const StatusCode status = Unit_Exchange(slot, message, 1, message, sizeof message, detail);
    if (status != STATUS_OK) return status;
    if (detail->reply_bytes < sizeof message) return STATUS_TRANSFER_FAILED;
    result->status = message[0];
    result->backlog = (message[1] & 3) << 16 | message[2] << 8 | message[3];
    return STATUS_OK;
}

StatusCode Fifo_Data_Read(std::int16_t unit_id, std::int32_t words, std::uint8_t* destination,
                          ExchangeDetail* detail) {
    *detail = ExchangeDetail{};
    UnitSlot* slot = Slot_Open_Find(unit_id);
    if (slot == nullptr) return STATUS_NOT_OPEN;
    const std::uint8_t request[4] = {CMD_FIFO_READ, static_cast<std::uint8_t>((words >> 16) & 3),
                                     static_cast<std::uint8_t>(words >> 8),
                                     static_cast<std::uint8_t>(words)};
    return Unit_Exchange(*slot, request, sizeof request, destination,
                         2 * static_cast<std::size_t>(words), detail);
}

std::int32_t Batch_Store(UnitSlot& slot, const std::uint8_t* raw, std::int32_t scans) {
    const int cc = slot.settings.channel_count;
    const std::int32_t length = slot.settings.sample_count;
    const std::int32_t pretrigger = slot.settings.pretrigger_count;
    Scratch scratch;
    std::int32_t stored = 0;
    while (stored < scans) {
        const std::int32_t chunk = std::min(CONVERT_CHUNK_SCANS, scans - stored);
        Chunk_Convert(slot, raw + 2 * static_cast<std::size_t>(stored) * cc, chunk, scratch);
        std::int32_t j = 0;
        while (j < chunk) {
            if (!slot.triggered) {
                // Scan by scan: the trigger test looks at each one.
                for (int k = 0; k < cc; ++k) slot.channel_buffer[k][slot.write_pos] = scratch.codes[k][j];
                slot.external_bit = scratch.external[j];
                if (++slot.unread_count > length) {
                    slot.read_pos = slot.read_pos + 1 == length ? 0 : slot.read_pos + 1;
                    slot.unread_count = length;
                }
                slot.write_pos = slot.write_pos + 1 == length ? 0 : slot.write_pos + 1;
                ++j;
                if (slot.unread_count > pretrigger && Trigger_Check(slot)) {
                    slot.triggered = 1;
                    slot.read_pos = slot.write_pos - pretrigger - 1;
                    if (slot.read_pos < 0) slot.read_pos += length;
                    slot.unread_count = pretrigger + 1;
                }
                continue;
            }
            // After the trigger: whole runs up to the completing scan.
            const std::int32_t room = length - slot.unread_count;
            const std::int32_t take = std::min(chunk - j, std::max(room, 1));
            Rings_Append(slot, scratch, j, take);
            slot.external_bit = scratch.external[j + take - 1];
            slot.unread_count += take;
            if (slot.unread_count > length) {  // only when the rings were full: take is 1
                slot.read_pos = slot.read_pos + 1 == length ? 0 : slot.read_pos + 1;
                slot.unread_count = length;
            }
            slot.write_pos = static_cast<std::int32_t>((static_cast<std::int64_t>(slot.write_pos) + take) % length);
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

void Sampling_Worker(UnitSlot* slot_pointer) {
    UnitSlot& slot = *slot_pointer;
    const std::int16_t unit_id = slot.unit_id;
    const int cc = slot.settings.channel_count;
    const PassSleeps sleeps = Pass_Sleeps(Pacing_Compute(slot.settings.interval_us));
    using Clock = std::chrono::steady_clock;
    Clock::time_point failing_since{};
    bool failing = false;

    for (;;) {
        FifoStatus fifo;
        ExchangeDetail detail;
        const Clock::time_point poll_began = Clock::now();
        const bool open = slot.is_open.load() == 1;
        if (open && Fifo_Status_Read(slot, &fifo, &detail) == STATUS_OK) {
            failing = false;
        } else {
            // The unit counts as silent from the start of its first failed poll.
            if (!failing) failing_since = poll_began;
            failing = true;
            if (!open || detail.gone || Clock::now() - failing_since >= UNIT_LOST_AFTER) {
                slot.running.store(0);
                break;
            }
            std::this_thread::sleep_for(FAILED_POLL_PAUSE);
            if (slot.running.load() == 0) break;
            continue;
        }
        if (fifo.status & 0x10) slot.overflow.store(1);
        const std::int32_t backlog = std::min(fifo.backlog, FIFO_READ_MAX_WORDS);
        if (backlog > 0) {
            if (sleeps.first_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleeps.first_ms));
            if (sleeps.second_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleeps.second_ms));
        }
        const std::int32_t scans = backlog / cc;
        if (scans > 0) {
            const StatusCode read = Fifo_Data_Read(unit_id, scans * cc, slot.transfer_buffer, &detail);
            if (read == STATUS_OK) {
                // Only the whole scans the unit really sent are stored.
                const std::int32_t received =
                    static_cast<std::int32_t>(detail.reply_bytes / (2 * static_cast<std::size_t>(cc)));
                if (!slot.io_lock.Acquire_Bounded()) {
                    slot.running.store(0);
                    break;
                }
                {
                    IoLockHeld held(slot.io_lock, std::adopt_lock);
                    Batch_Store(slot, slot.transfer_buffer, received);
                }
            } else if (read == STATUS_NOT_OPEN || detail.gone) {
                slot.running.store(0);
                break;
            }
            // Any other failed read loses that pass's words; the next pass polls afresh.
        }
        if (slot.running.load() == 0) break;
    }

    std::lock_guard<std::mutex> lock(slot.worker.mutex);
    slot.worker.ended = true;
    slot.worker.ended_signal.notify_all();
}

}  // namespace korvex
