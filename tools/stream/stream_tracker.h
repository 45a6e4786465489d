/* SPDX-License-Identifier: MIT */
// Following one unit's stream from its headers: which messages a subscriber
// can interpret, and which scans it did not receive.
//
// A subscriber that joins a running stream starts with the next metadata
// message; what came before it is not a gap, and blocks before it are
// skipped (they cannot be read without the metadata). From then on every
// block must carry the next sequence number and scan index: a message that
// does not is preceded by a gap, the scans from the expected index to the
// message's first scan, which the publisher sent and this subscriber never
// received (a full queue drops whole messages). A new session is a restart:
// always a gap, even when nothing was lost, so a recording never joins two
// streams silently. The old stream's tail counts as lost from the last scan
// received, its length unknown unless its end message had arrived; the new
// stream is read again from its next metadata message, and its scans before
// the first one read count as lost.
//
// A message that contradicts what the stream has told is refused, and
// changes nothing: one that goes back before the scan the stream has
// reached (its scans would be recorded twice), one whose first scan jumps
// further than the blocks missing could hold, a block whose positions are
// not its metadata's. A stream met again after another one resumes where it
// stood: it cannot go back either, and one that has ended takes nothing
// more. The scans a refused block held, if new, count as lost at the next
// message that is taken.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "stream_messages.h"

namespace korvex::stream {

enum class GapCause {
    Lost,    // messages of the stream did not arrive
    Restart  // the publisher started a new stream
};

struct Gap {
    uint16_t unit_id = 0;
    uint64_t session = 0;           // the stream the scans belong to
    uint64_t first_scan = 0;        // index of the first scan lost in that stream
    std::optional<uint64_t> scans;  // how many; unknown for a stream's tail cut off
    GapCause cause = GapCause::Lost;
};

class UnitTracker {
public:
    enum class Action {
        Skip,      // nothing to interpret: before the first metadata, a repeat
        Metadata,  // the stream's metadata (again)
        Block,     // the next scans
        End,       // the stream ended
        Refuse     // contradicts the stream (above): not to be used
    };
    struct Verdict {
        Action action = Action::Skip;
        std::vector<Gap> gaps;  // found before this message
        std::string refusal;    // Refuse: why
    };

    // Judges the next message of the unit, in the order received. The
    // header is one that Header_Decode accepted: its scans end within
    // SCAN_LIMIT and its sequence number is at most its first scan, so no
    // sum here wraps.
    Verdict Take(const Header& header);

    bool Ready() const { return ready_; }  // a metadata message of the current stream arrived
    bool Ended() const { return ended_; }  // its end message arrived
    uint64_t Next_Scan() const { return next_scan_; }

private:
    struct Reached {
        uint64_t sequence = 0;
        uint64_t scan = 0;
    };

    void Session_Leave(const Header& header, Verdict* verdict);
    Verdict Stream_Join(const Header& header, Verdict verdict);
    std::optional<std::string> Refusal_Of(const Header& header) const;

    std::optional<uint64_t> session_;
    std::map<uint64_t, Reached> reached_;  // every stream left, and where it stood
    bool ready_ = false;
    bool ended_ = false;
    bool restarted_ = false;  // a restart awaits the new stream's first metadata
    uint16_t positions_ = 0;  // of the stream's metadata
    uint64_t next_sequence_ = 0;
    uint64_t next_scan_ = 0;
};

}  // namespace korvex::stream
