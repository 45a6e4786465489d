// SPDX-License-Identifier: MIT
#include "acquisition/scan_assembly.h"

#include <algorithm>
#include <cstring>

namespace korvex {

// Kept words count towards the first scan. With 4 positions, 1 word kept, 10 waiting and enough
// room, the answer is 11 / 4 * 4 - 1 = 7, which completes two scans.
std::int32_t ScanAssembly::Request_Words(std::int32_t backlog) const {
    const std::int32_t room = capacity_words_ - kept_words_;
    const std::int32_t available = std::clamp(backlog, 0, room);
    if (skip_words_ > 0) {
        if (available <= skip_words_) return available;
        // With 2 words to skip, 4 positions and 11 waiting, this asks for 2 + 8 = 10.
        return skip_words_ + (available - skip_words_) / positions_ * positions_;
    }
    return (kept_words_ + available) / positions_ * positions_ - kept_words_;
}

std::int32_t ScanAssembly::Arrived(std::size_t bytes) {
    std::int32_t words = static_cast<std::int32_t>(
        std::min<std::size_t>(bytes / 2, static_cast<std::size_t>(capacity_words_ - kept_words_)));
    if (skip_words_ > 0) {
        const std::int32_t skipped = std::min(skip_words_, words);
        // Words are kept only when none are left to skip, so the reply began at the buffer's front
        // and the move closes the gap there.
        skip_words_ -= skipped;
        words -= skipped;
        std::memmove(buffer_, buffer_ + 2 * skipped, 2 * static_cast<std::size_t>(words));
    }
    ready_words_ = kept_words_ + words;
    return ready_words_ / positions_;
}

void ScanAssembly::Batch_Done() {
    const std::int32_t whole = ready_words_ / positions_ * positions_;
    kept_words_ = ready_words_ - whole;
    std::memmove(buffer_, buffer_ + 2 * whole, 2 * static_cast<std::size_t>(kept_words_));
    ready_words_ = 0;
}

// Works from kept_words_, so Batch_Done must have run for the last reply. With 4 positions, 1 word
// kept and 6 lost, 3 of those finish the broken scan and 3 belong to the next, leaving (3 + 4 - 2)
// % 4 = 1 to skip.
void ScanAssembly::Words_Lost(std::uint64_t words) {
    if (words == 0) return;
    // Words from here to the next scan boundary, before the loss.
    const std::uint64_t to_boundary =
        kept_words_ > 0 ? static_cast<std::uint64_t>(positions_ - kept_words_) : skip_words_;
    const std::uint64_t cc = static_cast<std::uint64_t>(positions_);
    skip_words_ = static_cast<std::int32_t>((to_boundary + cc - words % cc) % cc);
    kept_words_ = 0;
}

}  // namespace korvex
