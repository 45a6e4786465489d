/* SPDX-License-Identifier: MIT */
// Reading a published acquisition from its messages, without a socket:
// each message's frames parsed (stream_messages.h) and judged by its unit's
// UnitTracker, as the subscriber does with what its socket receives, and as
// tests and the fuzzer do with frames of their own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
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

class StreamReader {
public:
    // `only_unit`: the unit of an exact topic; messages of other units
    // (unit 13 under "korvex/unit/1") are passed over unseen.
    explicit StreamReader(std::optional<uint16_t> only_unit) : only_unit_(only_unit) {}

    // What one message (its frames: topic, header, body) means; nothing for
    // a message that means nothing, or cannot be read (counted, Refused()).
    std::optional<Event> Take(std::span<const std::span<const uint8_t>> frames);

    // Every gap so far, in the order found.
    const std::vector<Gap>& Gaps() const { return gaps_; }

    // True when every unit seen has sent its end message (false before any).
    bool All_Ended() const;

    // Messages that could not be read, and the reason for the latest.
    uint64_t Refused() const { return refused_; }
    const std::string& Refusal() const { return refusal_; }

private:
    std::optional<Event> Judge(Message message);
    void Refuse(std::string reason);

    std::optional<uint16_t> only_unit_;
    std::map<uint16_t, UnitTracker> trackers_;
    std::vector<Gap> gaps_;
    uint64_t refused_ = 0;
    std::string refusal_;
};

}  // namespace korvex::stream
