// SPDX-License-Identifier: MIT
#include "stream_reader.h"

#include <string_view>
#include <utility>

namespace korvex::stream {

void StreamReader::Refuse(std::string reason) {
    ++refused_;
    refusal_ = std::move(reason);
}

std::vector<Event> StreamReader::Take(std::span<const std::span<const uint8_t>> frames) {
    std::vector<Event> events;
    if (frames.size() != 3) {
        Refuse("a message of " + std::to_string(frames.size()) + " frames (expected 3)");
        return events;
    }
    const std::string_view topic(reinterpret_cast<const char*>(frames[0].data()), frames[0].size());
    const auto unit = Topic_Unit(topic);
    if (!unit) {
        Refuse("a message on topic " + std::string(topic));
        return events;
    }
    if (only_unit_ && *unit != *only_unit_) return events;  // unit 13 for "korvex/unit/1"
    // The whole message is checked before the tracker sees its header, so
    // that a message that cannot be read leaves a gap rather than a hole.
    std::string error;
    auto message = Message_Parse(*unit, frames[1], frames[2], &error);
    if (!message) {
        Refuse(error);
        return events;
    }
    if (reorder_window_ > 0) {
        Take_In_Order(std::move(*message), &events);
    } else {
        Process(std::move(*message), &events);
    }
    return events;
}

void StreamReader::Process(Message message, std::vector<Event>* events) {
    const uint16_t unit = message.header.unit_id;
    const bool waiting = !trackers_[unit].Ready();
    if (waiting && message.header.kind == MessageKind::Metadata) Release(message, events);
    const bool block = message.header.kind == MessageKind::Block;
    Message kept = block && waiting ? message : Message{};
    if (auto event = Judge(std::move(message))) events->push_back(std::move(*event));
    // Judged first, so that a restart it shows is found; held while the
    // tracker still waits for the stream's metadata.
    if (block && waiting && !trackers_[unit].Ready()) Hold(std::move(kept));
}

namespace {

int Kind_Rank(MessageKind kind) {
    switch (kind) {
        case MessageKind::Metadata: return 0;  // sent before the block of its sequence
        case MessageKind::Block: return 1;
        case MessageKind::End: return 2;
    }
    return 2;
}

}  // namespace

void StreamReader::Take_In_Order(Message message, std::vector<Event>* events) {
    Order& order = orders_[message.header.unit_id];
    const auto rank =
        order.session_ranks.try_emplace(message.header.session, order.session_ranks.size());
    const Order::Key key{rank.first->second, message.header.sequence,
                         Kind_Rank(message.header.kind), arrivals_++};
    order.waiting.emplace(key, std::move(message));
    Reorder_Release(&order, false, events);
}

// In order, as long as the first waiting is the next of its stream; past
// a hole only when the window is full or `all` says so.
void StreamReader::Reorder_Release(Order* order, bool all, std::vector<Event>* events) {
    while (!order->waiting.empty()) {
        auto first = order->waiting.begin();
        const Header& header = first->second.header;
        const bool next = !order->session ||
                          (header.session == *order->session && header.sequence <= order->next);
        if (!next && !all && order->waiting.size() <= reorder_window_) return;
        if (header.session != order->session) order->next = header.sequence;
        order->session = header.session;
        if (header.kind == MessageKind::Block && header.sequence >= order->next) {
            order->next = header.sequence + 1;
        } else if (header.sequence > order->next) {
            order->next = header.sequence;
        }
        Message message = std::move(first->second);
        order->waiting.erase(first);
        Process(std::move(message), events);
    }
}

std::vector<Event> StreamReader::Reorder_Flush() {
    std::vector<Event> events;
    for (auto& [unit, order] : orders_) Reorder_Release(&order, true, &events);
    return events;
}

bool StreamReader::Holding() const {
    for (const auto& [unit, held] : held_) {
        if (!held.blocks.empty()) return true;
    }
    for (const auto& [unit, order] : orders_) {
        if (!order.waiting.empty()) return true;
    }
    return false;
}

void StreamReader::Hold(Message message) {
    Held& held = held_[message.header.unit_id];
    if (!held.blocks.empty()) {
        const Header& last = held.blocks.back().header;
        const bool follows = last.session == message.header.session &&
                             last.sequence + 1 == message.header.sequence &&
                             last.first_scan + last.scan_count == message.header.first_scan &&
                             last.positions == message.header.positions;
        if (!follows) {
            // Only an unbroken run up to the metadata can be read.
            held_dropped_ += held.blocks.size();
            held = Held{};
        }
    }
    held.bytes += message.codes.size() * sizeof(int16_t);
    held.blocks.push_back(std::move(message));
    while (held.blocks.size() > HOLD_BLOCKS || held.bytes > HOLD_BYTES) {
        held.bytes -= held.blocks.front().codes.size() * sizeof(int16_t);
        held.blocks.pop_front();
        ++held_dropped_;
    }
}

// The blocks held, when they lead up to `metadata` in its stream: the
// tracker joins at the first of them (its metadata as if sent there), then
// takes each; the metadata itself follows as usual.
void StreamReader::Release(const Message& metadata, std::vector<Event>* events) {
    const auto found = held_.find(metadata.header.unit_id);
    if (found == held_.end() || found->second.blocks.empty()) return;
    std::deque<Message> blocks = std::move(found->second.blocks);
    held_.erase(found);
    const Header& last = blocks.back().header;
    const Header& first = blocks.front().header;
    const bool leads_up = last.session == metadata.header.session &&
                          last.sequence + 1 == metadata.header.sequence &&
                          last.first_scan + last.scan_count == metadata.header.first_scan &&
                          last.positions == metadata.header.positions;
    if (!leads_up) {
        held_dropped_ += blocks.size();
        return;
    }
    Message early = metadata;
    early.header.sequence = first.sequence;
    early.header.first_scan = first.first_scan;
    early.header.flags &= ~FLAG_SESSION_START;
    early.header.time_ns = first.time_ns;
    auto joined = Judge(std::move(early));
    if (joined && joined->kind == Event::Kind::Refused) {
        // The run goes back before where the stream stood: its scans were
        // read before, or counted lost; the metadata itself is judged next.
        held_dropped_ += blocks.size();
        return;
    }
    if (joined) events->push_back(std::move(*joined));
    for (auto& block : blocks) {
        if (auto event = Judge(std::move(block))) events->push_back(std::move(*event));
    }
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
