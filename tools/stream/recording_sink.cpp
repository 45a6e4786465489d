// SPDX-License-Identifier: MIT
#include "recording_sink.h"

#include <algorithm>
#include <limits>

#include "subscriber.h"

namespace korvex::tool {

using stream::Event;
using stream::Header;

RecordingSink::RecordingSink(uint16_t positions, SampleWriter* writer,
                             recording::RecordingMetadata* metadata)
    : positions_(positions), writer_(writer), metadata_(metadata) {
    Extra_Set();
}

RecordingSink::Outcome RecordingSink::Take(const Event& event, std::string* reason) {
    for (const auto& gap : event.gaps) Gap_Keep(gap);
    switch (event.kind) {
        case Event::Kind::Metadata: {
            const auto& trigger = event.metadata.find("trigger_index");
            if (trigger != event.metadata.end() && trigger->is_number_integer() &&
                trigger->get<int64_t>() >= 0) {
                trigger_scan_ = trigger->get<int64_t>();
                Time_Origin_Update();
            }
            if (event.header.positions == positions_) return Outcome::Taken;
            *reason = "the stream now has " + std::to_string(event.header.positions) +
                      " positions, the file " + std::to_string(positions_);
            return Outcome::Ended;
        }
        case Event::Kind::Block: return Block_Take(event.header, event.codes, reason);
        case Event::Kind::Refused: *reason = event.refusal; return Outcome::Refused;
        case Event::Kind::End:
        case Event::Kind::Gap: return Outcome::Taken;
    }
    return Outcome::Taken;
}

std::optional<std::string> RecordingSink::Block_Fault(const Header& header,
                                                      std::size_t codes) const {
    const uint64_t scans = header.scan_count;
    if (header.positions != positions_) {
        return "has " + std::to_string(header.positions) + " positions, the file " +
               std::to_string(positions_);
    }
    if (codes != scans * positions_) {
        return "carries " + std::to_string(codes) + " codes for " + std::to_string(scans) +
               " scans of " + std::to_string(positions_) + " positions";
    }
    if (scans > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return "holds more scans than one write takes";
    }
    if (rows_ > stream::SCAN_LIMIT - scans) {
        return "would take the file past " + std::to_string(stream::SCAN_LIMIT) + " rows";
    }
    return std::nullopt;
}

RecordingSink::Outcome RecordingSink::Block_Take(const Header& header,
                                                 const std::vector<int16_t>& codes,
                                                 std::string* reason) {
    if (auto fault = Block_Fault(header, codes.size())) {
        *reason = Header_Describe(header) + " " + *fault;
        Gap_Keep({header.unit_id, header.session, header.first_scan, header.scan_count,
                  stream::GapCause::Lost});
        return Outcome::Refused;
    }
    const uint32_t scans = header.scan_count;
    if (!first_scan_) {
        if (header.first_scan + scans <= start_scan_) {
            if (header.trigger_scan >= 0) trigger_scan_ = header.trigger_scan;
            return Outcome::Taken;
        }
        first_scan_ = header.first_scan;
        if (header.time_ns != 0) first_time_ns_ = header.time_ns;
        Extra_Set();
        Time_Origin_Update();
    }
    metadata_->overflow = metadata_->overflow || header.Overflow();
    if (header.trigger_scan >= 0) {
        // One of the block's scans (Header_Decode): fewer than scan_count
        // past its first, and rows_ + scan_count is within SCAN_LIMIT.
        const uint64_t past_first = static_cast<uint64_t>(header.trigger_scan) - header.first_scan;
        const uint64_t row = rows_ + past_first;
        metadata_->trigger_index = static_cast<int64_t>(row);
        writer_->Trigger_Index_Set(static_cast<int64_t>(row));
    }
    // The block's rows as they came: a writer that keeps rows writes them
    // from here.
    if (!writer_->Rows_Write(codes)) return Outcome::Failed;
    rows_ += scans;
    return Outcome::Taken;
}

void RecordingSink::Gap_Keep(const stream::Gap& gap) {
    gaps_.push_back(stream::Gap_Json(gap, rows_));
    // Each gap is at most SCAN_LIMIT scans; restarts may add up many, and
    // the count stops at the largest the metadata's integer holds.
    constexpr uint64_t MOST = std::numeric_limits<int64_t>::max();
    if (gap.scans) scans_lost_ = std::min(scans_lost_ + *gap.scans, MOST);
    Extra_Set();
}

void RecordingSink::Part_Set(std::optional<int64_t> part) {
    part_ = part;
    Extra_Set();
}

// Row 0 is stream scan first_scan_: the triggering scan, when before it,
// stands at a negative row. Only while the file's own triggering scan is
// not known, and before any gap (after one, rows no longer count scans).
void RecordingSink::Time_Origin_Update() {
    if (!first_scan_ || !trigger_scan_ || metadata_->trigger_index || !gaps_.empty()) return;
    writer_->Time_Origin_Set(*trigger_scan_ - static_cast<int64_t>(*first_scan_));
}

// The keys a recorded stream adds: its gaps, the scans they count, where
// row 0 stands in the stream and when it was taken, and the part.
void RecordingSink::Extra_Set() {
    recording::MetadataValue first;
    if (first_scan_) first = static_cast<int64_t>(*first_scan_);
    recording::MetadataValue time;
    if (first_time_ns_) time = static_cast<int64_t>(*first_time_ns_);
    recording::MetadataValue part;
    if (part_) part = *part_;
    metadata_->extra = {{"gaps", recording::JsonText{gaps_.dump()}},
                        {"scans_lost", static_cast<int64_t>(scans_lost_)},
                        {"stream_first_scan", first},
                        {"first_scan_time_ns", time},
                        {"part", part}};
}

}  // namespace korvex::tool
