/* SPDX-License-Identifier: MIT */
// Reading a published acquisition from its messages, without a socket:
// each message's frames parsed (stream_messages.h) and judged by its unit's
// UnitTracker, as the subscriber does with what its socket receives, and as
// tests and the fuzzer do with frames of their own.
//
// Blocks that arrive before a unit's first metadata message (a subscriber
// that joined mid-stream, or one that started before the publisher) are
// held, not skipped: when the metadata comes and the blocks held lead up to
// it without a hole, in its stream, they are read as if the metadata had
// come before them, so nothing after the subscriber joined is lost. The
// hold is bounded (HOLD_BLOCKS, HOLD_BYTES): past it the oldest are let go,
// and counted (Held_Dropped()); they precede the recording's first scan,
// so they are no gap in it.
//
// A reader made with a reorder window (JetStream: a message sent again
// after an outage is stored after messages sent later) puts each unit's
// messages back in the order of their sequence numbers before it judges
// them: a message past a hole waits for the messages missing, until the
// window is full or Reorder_Flush is called (the source has been quiet),
// when the hole becomes the gap it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "stream_messages.h"
#include "stream_tracker.h"

namespace korvex::stream {

struct Event {
    // Gap: a gap found on a message that cannot be read yet (a restart seen
    // on a block of the new stream, before its metadata). Refused: a message
    // that contradicts its stream (stream_tracker.h), `refusal` says how.
    enum class Kind { Metadata, Block, End, Gap, Refused };
    Kind kind = Kind::Block;
    Header header;
    nlohmann::ordered_json metadata;  // Metadata: the object as published, in its order
    std::vector<int16_t> codes;       // Block: scan_count x positions, interleaved
    std::vector<Gap> gaps;            // found just before this message (already in Gaps())
    std::string refusal;              // Refused: why
};

inline constexpr std::size_t HOLD_BLOCKS = 16384;
inline constexpr std::size_t HOLD_BYTES = std::size_t{256} << 20;

class StreamReader {
public:
    // `only_unit`: the unit of an exact topic; messages of other units
    // (unit 13 under "korvex/unit/1") are passed over unseen.
    explicit StreamReader(std::optional<uint16_t> only_unit, std::size_t reorder_window = 0)
        : only_unit_(only_unit), reorder_window_(reorder_window) {}

    // What one message (its frames: topic, header, body) means, in order:
    // none for a message that means nothing, is held, or cannot be read
    // (counted, Refused()); several when it releases blocks held before it.
    std::vector<Event> Take(std::span<const std::span<const uint8_t>> frames);

    // Every gap so far, in the order found.
    const std::vector<Gap>& Gaps() const { return gaps_; }

    // True when every unit seen has sent its end message (false before any).
    bool All_Ended() const;

    // Messages that could not be read, and the reason for the latest.
    uint64_t Refused() const { return refused_; }
    const std::string& Refusal() const { return refusal_; }

    // Blocks held before a metadata message and let go at the bound.
    uint64_t Held_Dropped() const { return held_dropped_; }

    // Every message waiting for one before it, judged now in order.
    std::vector<Event> Reorder_Flush();

    // True when messages are held (before their metadata, or for the
    // reorder): what was received is not all in what was returned.
    bool Holding() const;

private:
    struct Held {
        std::deque<Message> blocks;  // contiguous, of one stream
        std::size_t bytes = 0;
    };

    struct Order {
        // (session's rank, sequence, kind's rank, arrival): the order a
        // unit's messages were sent in.
        using Key = std::tuple<uint64_t, uint64_t, int, uint64_t>;
        std::map<Key, Message> waiting;
        std::map<uint64_t, uint64_t> session_ranks;
        std::optional<uint64_t> session;
        uint64_t next = 0;  // the next block's sequence in `session`
    };

    void Take_In_Order(Message message, std::vector<Event>* events);
    void Reorder_Release(Order* order, bool all, std::vector<Event>* events);
    void Process(Message message, std::vector<Event>* events);
    std::optional<Event> Judge(Message message);
    void Hold(Message message);
    void Release(const Message& metadata, std::vector<Event>* events);
    void Refuse(std::string reason);

    std::optional<uint16_t> only_unit_;
    std::map<uint16_t, UnitTracker> trackers_;
    std::map<uint16_t, Held> held_;
    std::size_t reorder_window_;
    std::map<uint16_t, Order> orders_;
    uint64_t arrivals_ = 0;
    uint64_t held_dropped_ = 0;
    std::vector<Gap> gaps_;
    uint64_t refused_ = 0;
    std::string refusal_;
};

}  // namespace korvex::stream
