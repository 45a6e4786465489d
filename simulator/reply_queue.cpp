// SPDX-License-Identifier: MIT
#include "simulator/reply_queue.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korvex::sim {

// Holds replies in a fixed ring and hands them out from the front through Take. Byte replies carry
// their own copy of the data, while FIFO replies hold only a word count and draw on the sample
// memory when read. Pushing onto a full ring drops the front reply, even one partly sent. Discard
// drains through the same Take, so words leave the memory as they would in a read.
ReplyQueue::Record& ReplyQueue::Push() {
    if (count_ == CAPACITY) Pop();
    Record& record = records_[(head_ + count_) % CAPACITY];
    // Slots are reused, so sent, carry and arrives must not survive from the previous reply.
    record = Record{};
    ++count_;
    return record;
}

void ReplyQueue::Pop() {
    if (count_ == 0) return;
    head_ = (head_ + 1) % CAPACITY;
    --count_;
}

void ReplyQueue::Bytes_Push(const std::uint8_t* bytes, std::size_t length) {
    Record& record = Push();
    record.length = static_cast<std::uint16_t>(std::min(length, BYTES_MAX));
    if (record.length > 0) std::memcpy(record.bytes.data(), bytes, record.length);
}

void ReplyQueue::Fifo_Push(std::uint32_t words) {
    Record& record = Push();
    record.fifo = true;
    record.words_left = words;
}

ReplyQueue::Taken ReplyQueue::Take(SampleMemory& memory, std::uint8_t* out, std::size_t capacity,
                                   End end, TimePoint now) {
    Taken taken;
    if (count_ == 0) return taken;
    Record& r = records_[head_];
    if (r.arrives > now) return taken;
    taken.pending = true;
    taken.offset = r.sent;
    std::size_t n = 0;
    if (!r.fifo) {
        n = std::min(capacity, r.length - r.sent);
        if (out != nullptr && n > 0) std::memcpy(out, r.bytes.data() + r.sent, n);
        taken.more = r.sent + n < r.length;
    } else {
        // The low byte left by the previous read goes out before any new word, keeping the byte
        // order.
        if (r.carry >= 0 && capacity > 0) {
            if (out != nullptr) out[0] = static_cast<std::uint8_t>(r.carry);
            r.carry = -1;
            n = 1;
        }
        const std::size_t whole =
            std::min<std::size_t>({r.words_left, memory.Waiting(), (capacity - n) / 2});
        memory.Take(out != nullptr ? out + n : nullptr, whole);
        n += 2 * whole;
        r.words_left -= static_cast<std::uint32_t>(whole);
        // With two words waiting and asked for, a read of 3 bytes takes one whole word and the
        // second's high byte. If the reply goes on, the low byte becomes carry and opens the next
        // read.
        if (capacity - n == 1 && r.words_left > 0 && memory.Waiting() > 0) {
            // The read ends inside a word: its high byte goes out. Cut there,
            // the word stays in the memory; going on, its low byte comes next.
            const std::uint16_t word = memory.Oldest();
            if (out != nullptr) out[n] = static_cast<std::uint8_t>(word >> 8);
            ++n;
            if (end == End::GOES_ON) {
                memory.Take(nullptr, 1);
                r.carry = word & 0xFF;
                --r.words_left;
            }
        }
        taken.more = r.carry >= 0 || (r.words_left > 0 && memory.Waiting() > 0);
    }
    r.sent += n;
    taken.length = n;
    // A FIFO reply also ends here when the memory is empty, even with words_left above zero.
    if (end == End::CUT || !taken.more) {
        taken.more = false;
        Pop();
    }
    return taken;
}

bool ReplyQueue::Drop() {
    if (count_ == 0) return false;
    Pop();
    return true;
}

void ReplyQueue::Hold(TimePoint when) {
    // Take looks only at the front, so holding this reply also holds back those queued behind it.
    if (count_ > 0) records_[head_].arrives = when;
}

std::optional<ReplyQueue::TimePoint> ReplyQueue::Arrival() const {
    if (count_ == 0) return std::nullopt;
    return records_[head_].arrives;
}

std::size_t ReplyQueue::Discard(SampleMemory& memory, TimePoint now) {
    std::size_t bytes = 0;
    for (;;) {
        const Taken taken =
            Take(memory, nullptr, std::numeric_limits<std::size_t>::max(), End::GOES_ON, now);
        // Unlimited capacity finishes one reply per pass, so the loop ends at an empty queue or a
        // front reply that has not arrived.
        if (!taken.pending) return bytes;
        bytes += taken.length;
    }
}

}  // namespace korvex::sim
