// SPDX-License-Identifier: MIT
#include "stream_reader.h"

#include <string_view>
#include <utility>

namespace korvex::stream {

void StreamReader::Refuse(std::string reason) {
    ++refused_;
    refusal_ = std::move(reason);
}

std::optional<Event> StreamReader::Take(std::span<const std::span<const uint8_t>> frames) {
    if (frames.size() != 3) {
        Refuse("a message of " + std::to_string(frames.size()) + " frames (expected 3)");
        return std::nullopt;
    }
    const std::string_view topic(reinterpret_cast<const char*>(frames[0].data()), frames[0].size());
    const auto unit = Topic_Unit(topic);
    if (!unit) {
        Refuse("a message on topic " + std::string(topic));
        return std::nullopt;
    }
    if (only_unit_ && *unit != *only_unit_) return std::nullopt;  // unit 13 for "korvex/unit/1"
    // The whole message is checked before the tracker sees its header, so
    // that a message that cannot be read leaves a gap rather than a hole.
    std::string error;
    auto message = Message_Parse(*unit, frames[1], frames[2], &error);
    if (!message) {
        Refuse(error);
        return std::nullopt;
    }
    return Judge(std::move(*message));
}

std::optional<Event> StreamReader::Judge(Message message) {
    UnitTracker::Verdict verdict = trackers_[message.header.unit_id].Take(message.header);
    gaps_.insert(gaps_.end(), verdict.gaps.begin(), verdict.gaps.end());
    Event event;
    event.header = message.header;
    event.gaps = std::move(verdict.gaps);
    switch (verdict.action) {
        case UnitTracker::Action::Skip:
            if (event.gaps.empty()) return std::nullopt;
            event.kind = Event::Kind::Gap;
            return event;
        case UnitTracker::Action::Refuse:
            event.kind = Event::Kind::Refused;
            event.refusal = std::move(verdict.refusal);
            return event;
        case UnitTracker::Action::Metadata:
            event.kind = Event::Kind::Metadata;
            event.metadata = std::move(message.metadata);
            break;
        case UnitTracker::Action::Block:
            event.kind = Event::Kind::Block;
            event.codes = std::move(message.codes);
            break;
        case UnitTracker::Action::End: event.kind = Event::Kind::End; break;
    }
    return event;
}

bool StreamReader::All_Ended() const {
    if (trackers_.empty()) return false;
    for (const auto& [unit, tracker] : trackers_) {
        if (!tracker.Ended()) return false;
    }
    return true;
}

}  // namespace korvex::stream
