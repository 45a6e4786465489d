/* SPDX-License-Identifier: MIT */
// The unit's side of the IN pipe: the replies it has sent or is sending and
// the host has not read yet, oldest first. The unit answers its requests in
// order, so a reply the host did not read (its read timed out or failed)
// stays queued ahead of the replies to later requests until a read takes it
// or an IN pipe reset discards it.
//
// A read takes bytes of the oldest reply only: every reply ends with a short
// packet, which ends the host's transfer. A read shorter than the reply
// leaves the rest of it queued at the front; what a host's USB stack makes
// of such surplus bytes is the transport's business (see Reply::more).
//
// The reply to a FIFO read takes its words out of the sample memory as they
// go out, oldest first, and ends once the words asked for have gone out or
// the memory has run dry at a read. Not thread-safe: the model's lock
// guards it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "simulator/sample_memory.h"

namespace korvex::sim {

class ReplyQueue {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Replies kept at most; a reply beyond them pushes out the oldest.
    static constexpr std::size_t CAPACITY = 8;
    // The longest reply of bytes (the calibration block).
    static constexpr std::size_t BYTES_MAX = 128;

    // Queues a reply of these bytes (at most BYTES_MAX kept).
    void Bytes_Push(const std::uint8_t* bytes, std::size_t length);
    // Queues the reply to a FIFO read of `words` words.
    void Fifo_Push(std::uint32_t words);

    // What one read took.
    struct Taken {
        bool pending = false;    // a reply was there to read
        std::size_t length = 0;  // bytes copied
        std::size_t offset = 0;  // bytes of that reply sent before this read
        bool more = false;       // the reply goes on beyond what this read took
    };
    // How the unit ends the reply it is sending.
    enum class End {
        GOES_ON,  // as the reply is: what the read does not take stays queued
        CUT,      // after this read (a short reply): the rest of the reply is
                  // never sent; sample words that did not go out whole stay in
                  // the memory
    };
    // Takes up to `capacity` bytes of the oldest reply that has arrived by
    // `now` into `out` (null: the bytes are thrown away).
    Taken Take(SampleMemory& memory, std::uint8_t* out, std::size_t capacity, End end,
               TimePoint now);

    // The oldest reply is never sent: gone, its sample words that had not
    // gone out stay in the memory. False when none is queued.
    bool Drop();
    // The oldest reply arrives in the pipe only at `when` (a late reply).
    void Hold(TimePoint when);
    // When the oldest reply arrives, if one is queued.
    std::optional<TimePoint> Arrival() const;
    // Throws away every reply that has arrived by `now`, as a reset of the IN
    // pipe does; their sample words count as sent. Returns the bytes thrown away.
    std::size_t Discard(SampleMemory& memory, TimePoint now);

    std::size_t Queued() const { return count_; }
    void Clear() { count_ = 0; }

private:
    struct Record {
        bool fifo = false;
        std::uint16_t length = 0;      // bytes of a reply of bytes
        std::uint32_t words_left = 0;  // sample words a FIFO reply has still to send
        std::int32_t carry = -1;       // low byte of a word whose high byte went out
        std::size_t sent = 0;          // bytes sent so far
        TimePoint arrives{};           // not readable before this
        std::array<std::uint8_t, BYTES_MAX> bytes{};
    };
    Record& Push();
    void Pop();

    std::array<Record, CAPACITY> records_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace korvex::sim
