// SPDX-License-Identifier: MIT
#include "publisher.h"

#include "subscriber.h"

namespace korvex::stream {

// Gathers one unit's scans into blocks and hands them, with the metadata and the end message, to a
// Publisher shared with other units. Scans_Send encodes each fetch behind the scans already
// waiting; Block_Send turns what waits into one message and moves the sequence and scan counters
// on. Metadata and end messages carry those counters as they stand and do not advance them. The
// public methods take lock_ and the private ones count on it being held, so a private one must not
// lock again.
UnitStream::UnitStream(Publisher* publisher, uint64_t session, uint16_t unit_id, uint16_t positions,
                       uint32_t block_scans, int64_t interval_ns)
    : publisher_(publisher),
      session_(session),
      unit_id_(unit_id),
      positions_(positions),
      block_scans_(block_scans),
      interval_ns_(interval_ns),
      id_prefix_(Session_Text(session) + "." + std::to_string(unit_id) + ".") {}

// Under lock_. The flags are those of this moment, so a change of overflow_ has to come before the
// call; the caller adds scan count, time and trigger.
Header UnitStream::Header_Make(MessageKind kind) const {
    Header header;
    header.kind = kind;
    header.session = session_;
    header.sequence = next_sequence_;
    header.first_scan = next_scan_;
    header.unit_id = unit_id_;
    header.positions = positions_;
    header.flags = (overflow_ ? FLAG_OVERFLOW : 0) | (dropped_ ? FLAG_DROPPED : 0);
    return header;
}

uint64_t UnitStream::Scans_Sent() const {
    std::lock_guard<std::mutex> hold(lock_);
    return next_scan_;
}

bool UnitStream::Overflow_Seen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return overflow_;
}

bool UnitStream::Dropped_Seen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return dropped_;
}

void UnitStream::Message_Send(const std::string& id, const Header& header,
                              std::span<const uint8_t> body) {
    Header sent = header;
    // A drop anywhere on the way flags every message after it.
    if (publisher_->Dropped_Any()) {
        dropped_ = true;
        sent.flags |= FLAG_DROPPED;
    }
    // The refused message cannot tell of its own loss: dropped_ puts the flag into the headers
    // made after it.
    if (!publisher_->Send(unit_id_, id_prefix_ + id, Header_Encode(sent), body)) dropped_ = true;
}

void UnitStream::Scans_Send(const int16_t* planar, int32_t block_length, int32_t delivered,
                            int64_t trigger_scan, bool overflow, uint64_t now_ns) {
    if (delivered <= 0) return;
    // Encoded before the lock is taken: this touches no state that changes, and a thread sending
    // metadata need not wait for it.
    const auto bytes = Codes_Encode(planar, block_length, delivered, positions_);
    std::lock_guard<std::mutex> hold(lock_);
    if (waiting_scans_ == 0) {
        // The fetch's last scan was taken at about now_ns: its first one
        // (delivered - 1) intervals before.
        const auto back =
            static_cast<uint64_t>(interval_ns_) * static_cast<uint64_t>(delivered - 1);
        // Five scans 1000 ns apart, fetched at 10000, began at 10000 - 4000 = 6000. A clock
        // reading smaller than the span would wrap below zero, so it is used as it is.
        waiting_time_ns_ = now_ns > back ? now_ns - back : now_ns;
    }
    overflow_ = overflow_ || overflow;
    if (trigger_scan >= 0) trigger_scan_ = trigger_scan;
    waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
    waiting_scans_ += static_cast<uint32_t>(delivered);
    // A fetch is never split: with block_scans_ 100 and fetches of 60, the first waits and the
    // second sends one block of 120.
    if (waiting_scans_ >= block_scans_) Block_Send();
}

void UnitStream::Overflow_Note() {
    std::lock_guard<std::mutex> hold(lock_);
    overflow_ = true;
}

void UnitStream::Flush() {
    std::lock_guard<std::mutex> hold(lock_);
    Block_Send();
}

void UnitStream::Block_Send() {
    if (waiting_scans_ == 0) return;
    Header header = Header_Make(MessageKind::Block);
    header.scan_count = waiting_scans_;
    header.time_ns = waiting_time_ns_;
    const auto first = static_cast<int64_t>(next_scan_);
    // Only the block that holds the triggering scan names it: with next_scan_ 200 and 100 waiting,
    // that is 200 to 299. The signed comparison keeps -1 out.
    if (trigger_scan_ >= first && trigger_scan_ < first + waiting_scans_) {
        header.trigger_scan = trigger_scan_;
    }
    Message_Send("b" + std::to_string(next_sequence_), header, waiting_);
    // Both counters move on even when the message was dropped, so the numbering shows the hole.
    ++next_sequence_;
    next_scan_ += waiting_scans_;
    waiting_.clear();
    waiting_scans_ = 0;
}

namespace {

uint64_t Wall_Clock_Ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

void UnitStream::Metadata_Send(nlohmann::ordered_json metadata) {
    std::lock_guard<std::mutex> hold(lock_);
    metadata["scans"] = next_scan_;
    metadata["trigger_index"] =
        trigger_scan_ >= 0 ? nlohmann::ordered_json(trigger_scan_) : nullptr;
    metadata["overflow"] = overflow_;
    Header header = Header_Make(MessageKind::Metadata);
    header.time_ns = Wall_Clock_Ns();
    if (!started_) header.flags |= FLAG_SESSION_START;
    started_ = true;
    const std::string text = metadata.dump();
    // Each metadata message its own ID: the last one (interrupted, overflow)
    // must not be taken for a repeat of the one before at the same block.
    Message_Send("m" + std::to_string(metadata_sent_++), header,
                 {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void UnitStream::End_Send() {
    std::lock_guard<std::mutex> hold(lock_);
    // The waiting scans go first, so that the end header's sequence and first scan lie just past
    // the last block.
    Block_Send();
    Header header = Header_Make(MessageKind::End);
    header.time_ns = Wall_Clock_Ns();
    Message_Send("e", header, {});  // sent again, stored once
}

}  // namespace korvex::stream
