// SPDX-License-Identifier: MIT
#include "simulator/sample_memory.h"

#include <algorithm>
#include <cstring>

#include "korvex_sim.h"

namespace korvex::sim {

namespace {

// Big-endian bytes of `words` words: a plain loop the compiler vectorises.
void Bytes_Put(std::uint8_t* out, const std::uint16_t* words, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(words[i]);
    }
}

}  // namespace

SampleMemory::SampleMemory() : ring_(KORVEX_SIM_SAMPLE_MEMORY_WORDS) {}

void SampleMemory::Resize(std::size_t words) {
    // The old contents are gone, and at least one word stays allocated; Clear then puts head_ back
    // inside the new size.
    ring_.assign(std::max<std::size_t>(words, 1), 0);
    Clear();
}

void SampleMemory::Clear() {
    head_ = 0;
    count_ = 0;
    overflow_ = false;
}

void SampleMemory::Append(const std::uint16_t* words, std::size_t length) {
    // Words beyond Free() are left out without an error, so the copies below cannot overwrite
    // waiting words.
    length = std::min(length, Free());
    std::size_t at = head_ + count_;
    // One subtraction is enough: head_ is below the ring size and count_ is at most the size.
    if (at >= ring_.size()) at -= ring_.size();
    // In a ring of 8 with head_ 5 and count_ 1, `at` is 6: four words go to 6 and 7, then to 0 and
    // 1.
    const std::size_t first = std::min(length, ring_.size() - at);
    std::memcpy(ring_.data() + at, words, first * sizeof(std::uint16_t));
    std::memcpy(ring_.data(), words + first, (length - first) * sizeof(std::uint16_t));
    count_ += length;
}

std::size_t SampleMemory::Take(std::uint8_t* out, std::size_t words) {
    words = std::min(words, count_);
    const std::size_t first = std::min(words, ring_.size() - head_);
    if (out != nullptr) {
        Bytes_Put(out, ring_.data() + head_, first);
        Bytes_Put(out + 2 * first, ring_.data(), words - first);
    }
    // The head moves on even when `out` is null, which is how words are dropped.
    head_ += words;
    if (head_ >= ring_.size()) head_ -= ring_.size();
    count_ -= words;
    return words;
}

}  // namespace korvex::sim
