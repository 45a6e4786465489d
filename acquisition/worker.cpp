// SPDX-License-Identifier: MIT
#include "acquisition/worker.h"

#include <chrono>
#include <thread>

#include "acquisition/pacing.h"
#include "acquisition/scan_assembly.h"

namespace korvex {
namespace {

using Clock = std::chrono::steady_clock;

// A pass whose poll brought no fresh result pauses this long, so a unit that
// stops answering never turns the worker into a busy loop.
constexpr auto FAILED_POLL_PAUSE = std::chrono::milliseconds(10);

// The run of failed transfers a unit is in: from the start of the first
// failed transfer (a poll or a read) to the next pass that goes through
// whole. A poll that answers does not end it while the reads still fail.
class FailureStreak {
public:
    void Failed(Clock::time_point transfer_began) {
        if (!failing_) since_ = transfer_began;
        failing_ = true;
    }
    void Passed() { failing_ = false; }
    // `quiet_wait`: the time the latest failed exchange then spent waiting
    // for a late reply, which is the library's and not the unit's: so a
    // failure that is over at once does not end the run by itself, however
    // long its quiet time.
    bool Unit_Lost(Clock::duration quiet_wait) const {
        return failing_ &&
               Clock::now() - quiet_wait - since_ >= std::chrono::milliseconds(UNIT_LOST_AFTER_MS);
    }

private:
    bool failing_ = false;
    Clock::time_point since_{};
};

enum class PassEnd { GO_ON, END_RUN };

// Stores what a read delivered and accounts for what the IN pipe's
// resynchronisation discarded after it.
PassEnd Read_Store(UnitSlot& slot, ScanAssembly& assembly, const ExchangeDetail& detail) {
    // A reply that ended short and had bytes after it in the pipe was not
    // this read's (a stale reply, this one's words behind it): none of its
    // words is stored, and where the stream stands is not known.
    if (detail.reply_short && detail.reply_bytes > 0 &&
        (detail.discarded_bytes > 0 || !detail.discarded_known)) {
        slot.overflow.store(1);
        return PassEnd::END_RUN;
    }
    const std::int32_t scans = assembly.Arrived(detail.reply_bytes);
    if (scans > 0) {
        if (!slot.io_lock.Acquire_Bounded()) {
            slot.overflow.store(1);  // the words read are lost
            return PassEnd::END_RUN;
        }
        std::int32_t ready = 0;
        {
            IoLockHeld held(slot.io_lock, std::adopt_lock);
            Batch_Store(slot, slot.transfer_buffer, scans);
            // As the status read counts them: none before the trigger.
            ready = slot.triggered ? slot.unread_count : 0;
        }
        // The one signal of a pass that stored scans, after the lock is let
        // go, so a woken waiter finds them at once.
        slot.scans_signal.Stored_Notify(static_cast<std::uint32_t>(ready));
    }
    assembly.Batch_Done();
    if (!detail.discarded_known) {
        slot.overflow.store(1);
        return PassEnd::END_RUN;
    }
    if (detail.discarded_bytes > 0) {
        // The reply's bytes run on into the discarded ones: a word cut
        // between them (its high byte stored as half a word, its low byte
        // discarded) is lost too.
        slot.overflow.store(1);
        assembly.Words_Lost((detail.reply_bytes + detail.discarded_bytes) / 2 -
                            detail.reply_bytes / 2);
    }
    return PassEnd::GO_ON;
}

}  // namespace

StatusCode Fifo_Status_Read(UnitSlot& slot, FifoStatus* result, ExchangeDetail* detail) {
    std::uint8_t message[4] = {CMD_FIFO_STATUS, 0, 0, 0};
    const StatusCode status = Unit_Exchange(slot, message, 1, message, sizeof message, detail);
    if (status != STATUS_OK) return status;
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

void Sampling_Worker(UnitSlot* slot_pointer) {
    UnitSlot& slot = *slot_pointer;
    const std::int16_t unit_id = slot.unit_id;
    const auto pause =
        std::chrono::milliseconds(Pass_Pause_Ms(Pacing_Compute(slot.settings.interval_us)));
    ScanAssembly assembly(slot.transfer_buffer, FIFO_READ_MAX_WORDS, slot.settings.channel_count);
    FailureStreak streak;

    for (;;) {
        FifoStatus fifo;
        ExchangeDetail detail;
        const Clock::time_point poll_began = Clock::now();
        const bool open = slot.is_open.load() == 1;
        if (!open || Fifo_Status_Read(slot, &fifo, &detail) != STATUS_OK) {
            streak.Failed(poll_began);
            // More bytes thrown away than the poll's own reply has (all 4 of
            // it after a reply that ended short, which was not its own):
            // another reply was in the pipe, perhaps of sample words, so
            // where the stream stands is not known.
            const std::size_t own_read =
                detail.reply_short || !detail.reply_bytes_known ? 0 : detail.reply_bytes;
            if (!detail.discarded_known || own_read + detail.discarded_bytes > 4) {
                slot.overflow.store(1);
                break;
            }
            if (!open || detail.gone || streak.Unit_Lost(detail.quiet_wait)) break;
            std::this_thread::sleep_for(FAILED_POLL_PAUSE);
            if (slot.running.load() == 0) break;
            continue;
        }
        if (fifo.status & 0x10) slot.overflow.store(1);
        std::this_thread::sleep_for(pause);
        // One clock read per pass: the read's start is taken as the poll's
        // start plus the pause, early by the poll's own time, so a failing
        // read's streak is if anything counted a little long.
        const Clock::time_point read_began = poll_began + pause;

        bool pass_whole = true;
        const std::int32_t words =
            assembly.Request_Words(std::min(fifo.backlog, FIFO_READ_MAX_WORDS));
        if (words > 0) {
            if (Fifo_Data_Read(unit_id, words, assembly.Read_Destination(), &detail) ==
                    STATUS_NOT_OPEN ||
                detail.gone)
                break;
            if (!detail.reply_bytes_known) {
                // Nothing tells where the stream stands now.
                slot.overflow.store(1);
                break;
            }
            if (Read_Store(slot, assembly, detail) == PassEnd::END_RUN) break;
            // A read that brings not one word of what the poll reported,
            // failed or not, counts towards the unit's loss; one that timed
            // out part-way on a slow link still shows the unit alive.
            if (detail.reply_bytes < 2) {
                streak.Failed(read_began);
                pass_whole = false;
                if (streak.Unit_Lost(detail.quiet_wait)) break;
            }
        }
        if (pass_whole) streak.Passed();
        if (slot.running.load() == 0) break;
    }

    slot.running.store(0);
    {
        std::lock_guard<std::mutex> lock(slot.worker.mutex);
        slot.worker.ended = true;
        slot.worker.ended_signal.notify_all();
    }
    slot.scans_signal.Notify();
}

}  // namespace korvex
