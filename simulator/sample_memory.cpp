#include "simulator/sample_memory.h"

#include "korvex_sim.h"

namespace korvex::sim {

SampleMemory::SampleMemory() : ring_(KORVEX_SIM_SAMPLE_MEMORY_WORDS) {}

void SampleMemory::Clear() {
    head_ = 0;
    count_ = 0;
    overflow_ = false;
}

bool SampleMemory::Store_Scan(const std::uint16_t* words, std::size_t length) {
    if (length > Free()) {
        overflow_ = true;
        return false;
    }
    std::size_t at = (head_ + count_) % ring_.size();
    for (std::size_t i = 0; i < length; ++i) {
        ring_[at] = words[i];
        at = (at + 1 == ring_.size()) ? 0 : at + 1;
    }
    count_ += length;
    return true;
}

std::size_t SampleMemory::Take(std::uint8_t* out, std::size_t words) {
    if (words > count_) words = count_;
    for (std::size_t i = 0; i < words; ++i) {
        const std::uint16_t w = ring_[head_];
        out[2 * i] = static_cast<std::uint8_t>(w >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(w & 0xFF);
        head_ = (head_ + 1 == ring_.size()) ? 0 : head_ + 1;
    }
    count_ -= words;
    return words;
}

}  // namespace korvex::sim
