/* SPDX-License-Identifier: MIT */
// Keeps the worker's stream of sample words aligned on scans across reads.
//
// The unit's sample memory is one stream of words, scan after scan, and a
// read takes words off its front. A read that ends inside a scan (a short
// reply, a read that timed out part-way) has taken that scan's first words
// from the unit: they are kept at the front of the transfer buffer and the
// next read asks for the rest of the scan first, so every scan is stored
// whole and in its list position whatever the cut. Words lost between
// reads (discarded from the IN pipe while resynchronising it) break the
// count: the partial scan is dropped and the words up to the next scan
// boundary are skipped, so the stream is aligned again; the caller reports
// the loss.
//
// A reply of odd length carries half of a word: the unit gives up only
// words that went out whole, so the half word is not kept (it comes again
// whole in the next read).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

class ScanAssembly {
public:
    // `buffer` holds `capacity_words` words; `positions` words make a scan.
    ScanAssembly(std::uint8_t* buffer, std::int32_t capacity_words, int positions)
        : buffer_(buffer), capacity_words_(capacity_words), positions_(positions) {}

    // Words to ask the unit for when it reports `backlog` words waiting: as
    // many as complete whole scans together with the words kept, within the
    // buffer. While words are to be skipped, those first. 0: nothing to read.
    std::int32_t Request_Words(std::int32_t backlog) const;

    // Where the next read's reply goes: behind the words kept.
    std::uint8_t* Read_Destination() const { return buffer_ + 2 * kept_words_; }

    // `bytes` arrived at Read_Destination(). Returns the whole scans now at
    // the front of the buffer, for the batch; the words of a partial scan
    // after them are kept by Batch_Done.
    std::int32_t Arrived(std::size_t bytes);

    // The batch has taken the whole scans: the words after them move to the
    // front of the buffer, to be completed by the next read.
    void Batch_Done();

    // `words` words of the stream went missing after what has arrived.
    void Words_Lost(std::uint64_t words);

private:
    std::uint8_t* buffer_;
    std::int32_t capacity_words_;
    int positions_;
    std::int32_t kept_words_ = 0;   // words of a partial scan at the buffer's front
    std::int32_t skip_words_ = 0;   // words to drop before the next scan starts
    std::int32_t ready_words_ = 0;  // words at the front after Arrived
};

}  // namespace korvex
