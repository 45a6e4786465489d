// SPDX-License-Identifier: MIT
#include "stream_tracker.h"

#include <utility>

namespace korvex::stream {
namespace {

// Each block holds at most UINT32_MAX scans, so `blocks` missing blocks
// explain a jump of at most blocks x UINT32_MAX scans. From
// SCAN_LIMIT / UINT32_MAX blocks on every jump within the limit is
// explained; below that the product stays under 2^53.
bool Jump_Explained(uint64_t scans, uint64_t blocks) {
    constexpr uint64_t MOST_SCANS = UINT32_MAX;
    return blocks >= SCAN_LIMIT / MOST_SCANS || scans <= blocks * MOST_SCANS;
}

}  // namespace

UnitTracker::Verdict UnitTracker::Take(const Header& header) {
    Verdict verdict;
    if (session_ && header.session != *session_) Session_Leave(header, &verdict);
    session_ = header.session;
    if (!ready_) return Stream_Join(header, std::move(verdict));

    // A repeat of the end message, or a message sent again.
    if (ended_ || header.sequence < next_sequence_) return verdict;
    if (auto refusal = Refusal_Of(header)) {
        verdict.action = Action::Refuse;
        verdict.refusal = std::move(*refusal);
        return verdict;
    }
    if (header.sequence > next_sequence_ || header.first_scan > next_scan_) {
        verdict.gaps.push_back({header.unit_id, header.session, next_scan_,
                                header.first_scan - next_scan_, GapCause::Lost});
    }
    next_sequence_ = header.sequence;
    next_scan_ = header.first_scan;
    switch (header.kind) {
        case MessageKind::Block:
            next_sequence_ = header.sequence + 1;
            next_scan_ = header.first_scan + header.scan_count;
            verdict.action = Action::Block;
            break;
        case MessageKind::Metadata:
            positions_ = header.positions;
            verdict.action = Action::Metadata;
            break;
        case MessageKind::End:
            ended_ = true;
            verdict.action = Action::End;
            break;
    }
    return verdict;
}

// The stream left is kept with where it stood, and the one met takes up
// where it stood when met before (from the start when new).
void UnitTracker::Session_Leave(const Header& header, Verdict* verdict) {
    if (!ended_) {
        verdict->gaps.push_back(
            {header.unit_id, *session_, next_scan_, std::nullopt, GapCause::Restart});
    }
    reached_[*session_] = {next_sequence_, next_scan_};
    const auto known = reached_.find(header.session);
    const Reached at = known == reached_.end() ? Reached{} : known->second;
    next_sequence_ = at.sequence;
    next_scan_ = at.scan;
    restarted_ = true;
    ready_ = false;
    ended_ = false;
}

UnitTracker::Verdict UnitTracker::Stream_Join(const Header& header, Verdict verdict) {
    // A stream whose end was taken takes nothing more: its scans after the
    // end would be neither read nor counted.
    if (header.kind == MessageKind::Block || ended_) return verdict;
    if (!restarted_ && header.kind == MessageKind::End) {
        return verdict;  // joined as it ended: nothing of it to read
    }
    if (auto refusal = Refusal_Of(header)) {
        verdict.action = Action::Refuse;
        verdict.refusal = std::move(*refusal);
        return verdict;
    }
    if (restarted_) {
        // The new stream's scans before this message never reached us:
        // none when this is its first metadata message.
        verdict.gaps.push_back({header.unit_id, header.session, next_scan_,
                                header.first_scan - next_scan_, GapCause::Restart});
        restarted_ = false;
    }
    next_sequence_ = header.sequence;
    next_scan_ = header.first_scan;
    positions_ = header.positions;
    ready_ = header.kind == MessageKind::Metadata;
    ended_ = header.kind == MessageKind::End;
    verdict.action = ready_ ? Action::Metadata : Action::End;
    return verdict;
}

std::optional<std::string> UnitTracker::Refusal_Of(const Header& header) const {
    const std::string what = Header_Describe(header);
    if (header.sequence < next_sequence_ || header.first_scan < next_scan_) {
        return what + " goes back before block " + std::to_string(next_sequence_) + " and scan " +
               std::to_string(next_scan_) + ", which the stream had reached";
    }
    const uint64_t missing = header.sequence - next_sequence_;
    if (!Jump_Explained(header.first_scan - next_scan_, missing)) {
        return what + " jumps from scan " + std::to_string(next_scan_) + " further than " +
               std::to_string(missing) + (missing == 1 ? " block" : " blocks") +
               " missing could hold";
    }
    if (header.kind == MessageKind::Block && header.positions != positions_) {
        return what + " has " + std::to_string(header.positions) +
               " positions, the stream's metadata " + std::to_string(positions_);
    }
    return std::nullopt;
}

}  // namespace korvex::stream
