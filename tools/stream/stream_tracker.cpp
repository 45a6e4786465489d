// SPDX-License-Identifier: MIT
#include "stream_tracker.h"

namespace korvex::stream {

// Compares each header with the sequence number and scan index expected next, and answers what the
// message is good for and which scans are missing before it. A change of session is settled first,
// then a stream that is not ready waits for metadata, and only a ready stream is checked for
// losses. The expected values and flags carry over between calls, so headers must come in the
// order received.
UnitTracker::Verdict UnitTracker::Take(const Header& header) {
    Verdict verdict;
    if (session_ && header.session != *session_) {
        if (!ended_) {
            verdict.gaps.push_back(
                {header.unit_id, *session_, next_scan_, std::nullopt, GapCause::Restart});
        }
        restarted_ = true;
        ready_ = false;
        ended_ = false;
    }
    session_ = header.session;

    if (!ready_) {
        // The verdict may already hold the restart gap here, so Skip does not mean that `gaps` is
        // empty.
        if (header.kind == MessageKind::Block) return verdict;
        if (restarted_) {
            // The new stream's scans before this message never reached us:
            // none when this is its first metadata message.
            verdict.gaps.push_back(
                {header.unit_id, header.session, 0, header.first_scan, GapCause::Restart});
            restarted_ = false;
        } else if (header.kind == MessageKind::End) {
            return verdict;  // joined as it ended: nothing of it to read
        }
        next_sequence_ = header.sequence;
        next_scan_ = header.first_scan;
        ready_ = header.kind == MessageKind::Metadata;
        ended_ = header.kind == MessageKind::End;
        verdict.action = ready_ ? Action::Metadata : Action::End;
        return verdict;
    }

    // A repeat of the end message, or a message sent again.
    if (ended_ || header.sequence < next_sequence_) return verdict;
    // Expecting scan 5000 and getting 7400 gives a gap of 2400 scans. The comparison on the next
    // line keeps the unsigned difference from wrapping.
    if (header.sequence > next_sequence_ || header.first_scan > next_scan_) {
        const uint64_t lost = header.first_scan > next_scan_ ? header.first_scan - next_scan_ : 0;
        verdict.gaps.push_back({header.unit_id, header.session, next_scan_, lost, GapCause::Lost});
    }
    switch (header.kind) {
        case MessageKind::Block:
            next_sequence_ = header.sequence + 1;
            next_scan_ = header.first_scan + header.scan_count;
            verdict.action = Action::Block;
            break;
        case MessageKind::Metadata:
            // Metadata uses up no number: the block after it carries the same sequence, so nothing
            // is added.
            next_sequence_ = header.sequence;
            next_scan_ = header.first_scan;
            verdict.action = Action::Metadata;
            break;
        case MessageKind::End:
            next_sequence_ = header.sequence;
            next_scan_ = header.first_scan;
            ended_ = true;
            verdict.action = Action::End;
            break;
    }
    return verdict;
}

}  // namespace korvex::stream
