/* SPDX-License-Identifier: MIT */
// The unit's on-board sample memory: a FIFO of 16-bit words that scans go
// into word by word and FIFO reads take out, oldest first. Whether a scan
// fits is decided at its first word (see the model): a scan goes in whole
// or not at all, so the memory always starts at a scan boundary. The
// overflow flag stays set until Clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex::sim {

class SampleMemory {
public:
    // Holds KORVEX_SIM_SAMPLE_MEMORY_WORDS words, allocated once.
    SampleMemory();

    // A memory of `words` words (at least 1), empty. Allocates.
    void Resize(std::size_t words);

    // Empties the memory and clears the overflow flag.
    void Clear();

    std::size_t Capacity() const { return ring_.size(); }
    std::size_t Waiting() const { return count_; }
    std::size_t Free() const { return ring_.size() - count_; }
    bool Overflow() const { return overflow_; }
    void Overflow_Set() { overflow_ = true; }

    // Appends `length` words (at most Free()).
    void Append(const std::uint16_t* words, std::size_t length);

    // Removes the `words` oldest words (at most Waiting()) and writes them to
    // `out` most significant byte first; a null `out` drops them. Returns
    // the words taken.
    std::size_t Take(std::uint8_t* out, std::size_t words);

    // The oldest word, left in the memory; 0 when it is empty.
    std::uint16_t Oldest() const { return count_ == 0 ? 0 : ring_[head_]; }

private:
    std::vector<std::uint16_t> ring_;
    std::size_t head_ = 0;   // index of the oldest word
    std::size_t count_ = 0;  // words waiting
    bool overflow_ = false;
};

}  // namespace korvex::sim
