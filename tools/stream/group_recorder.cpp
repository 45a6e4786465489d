// SPDX-License-Identifier: MIT
#include "group_recorder.h"

#include <algorithm>
#include <limits>

#include "console.h"
#include "exit_codes.h"
#include "published_metadata.h"
#include "recording_recovery.h"
#include "subscriber.h"
#include "writer_thread.h"

namespace korvex::tool {
namespace {

// Joins the streams of a group's units into one recording whose rows hold each unit's codes for
// the same scan. Take learns the members from the first metadata message, routes an event to its
// member and then has Rows_Write hand the writer the rows that have become complete. The file
// opens once all members are described, and its rows start at the latest of their first scans. A
// loss or end stops only that member, after which rows run on until its held scans are used up.
// Finish then completes the metadata, ends and commits the file, and chooses the exit code.
std::string Unit_Name(uint16_t unit) { return "unit " + std::to_string(unit); }

// The codes one member may hold beyond what every member has (64 MiB): a
// member whose stream stops without an end would otherwise let the others'
// blocks pile up in memory without bound.
constexpr std::size_t GROUP_HELD_VALUES_MOST = std::size_t{32} << 20;

}  // namespace

// Returns true for events it passes over, so false means that *code is set and the recording
// cannot go on. A member that stops is no such case: its fault waits for Finish.
bool GroupRecorder::Take(const stream::Event& event, int* code) {
    const uint16_t unit = event.header.unit_id;
    if (members_.empty()) {
        // The group is learnt from its first metadata message; a member's
        // blocks come only after its own.
        if (event.kind != stream::Event::Kind::Metadata) return true;
        // The same message goes on to Member_Take below, since it is also the first description of
        // its own unit.
        if (!Group_Learn(event, code)) return false;
    }
    const auto found = index_.find(unit);
    if (found == index_.end()) return true;  // not of this group
    if (!Member_Take(members_[found->second], event, code)) return false;
    return Rows_Write(code);
}

// The members as the metadata's "group" key names them, in its order.
bool GroupRecorder::Group_Learn(const stream::Event& event, int* code) {
    const auto group = event.metadata.find("group");
    std::vector<uint16_t> units;
    if (group != event.metadata.end() && group->is_array()) {
        for (const auto& id : *group) {
            // The range is checked at 64 bits before the id is narrowed; 65537 would otherwise
            // turn into unit 1. Breaking off leaves units shorter than the array, which the size
            // comparison below then refuses.
            if (!id.is_number_unsigned() || id.get<uint64_t>() > 65535) break;
            units.push_back(id.get<uint16_t>());
        }
    }
    // Sorting a copy brings duplicates side by side and keeps units in the order named, which
    // becomes the order of the columns. [3, 1, 3] sorts to 1, 3, 3 and is refused.
    std::vector<uint16_t> sorted = units;
    std::sort(sorted.begin(), sorted.end());
    // The test for empty must come first: only a found array can have filled units, so
    // group->size() is not reached through an end iterator.
    const bool whole = !units.empty() && units.size() == group->size() &&
                       std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() &&
                       std::binary_search(sorted.begin(), sorted.end(), event.header.unit_id);
    if (!whole) {
        Console_Error(Unit_Name(event.header.unit_id) +
                      "'s stream is not a group's (publish --group): record it without --group");
        *code = EXIT_USAGE;
        return false;
    }
    for (const uint16_t id : units) {
        // Taken before the push_back, so the size is the index the new member is about to get.
        index_[id] = members_.size();
        Member member;
        member.record.id = id;
        members_.push_back(std::move(member));
    }
    return true;
}

// From here on nothing of `member` is taken: its rows end where its
// scans received without a loss end.
void GroupRecorder::Member_Stop(Member& member, const std::string& fault) {
    if (member.limit) return;
    member.limit = member.first ? member.End() : 0;
    if (!fault.empty() && fault_.empty()) fault_ = fault;
}

bool GroupRecorder::Member_Take(Member& member, const stream::Event& event, int* code) {
    const auto unit = static_cast<uint16_t>(member.record.id);
    // Looked at before the event's own content: what arrives with a gap lies behind the loss, and
    // taking it would shift this member's scans against the others'.
    if (!event.gaps.empty()) Member_Stop(member, stream::Gap_Describe(event.gaps.front()));
    if (member.limit) return true;
    const stream::Header& header = event.header;
    if (header.Overflow()) {
        // A block so flagged may hold the scans around the loss: none of it.
        overflow_ = true;
        Member_Stop(member, Unit_Name(unit) + " overflowed at the publisher: it lost scans");
        return true;
    }
    switch (event.kind) {
        case stream::Event::Kind::Metadata: {
            std::vector<uint16_t> named;
            for (const Member& m : members_) named.push_back(static_cast<uint16_t>(m.record.id));
            const auto group = event.metadata.find("group");
            // The comparison includes the order: for members 1, 2 a list of 2, 1 stops the member,
            // as the columns follow the order first learnt.
            if (group == event.metadata.end() || *group != nlohmann::ordered_json(named)) {
                Member_Stop(member, Unit_Name(unit) + "'s metadata names another group");
                return true;
            }
            const auto trigger = event.metadata.find("trigger_index");
            // The first trigger known wins, whether it comes from a member's metadata or from a
            // block's header. It is a scan number of the stream here; Rows_Write turns it into a
            // row.
            if (!trigger_scan_ && trigger != event.metadata.end() && trigger->is_number_integer() &&
                trigger->get<int64_t>() >= 0) {
                trigger_scan_ = trigger->get<int64_t>();
            }
            // Later metadata does not replace the layout, because the file's columns are fixed by
            // then. Only a changed number of positions matters, as it would break the width of the
            // rows.
            if (member.described) {
                if (header.positions != member.positions) {
                    Member_Stop(member, Unit_Name(unit) + "'s stream now has " +
                                            std::to_string(header.positions) + " positions");
                }
                return true;
            }
            std::string error;
            // Unlike a fault in a running stream, metadata that cannot be read ends the whole
            // recording: without this member's layout the file cannot be laid out.
            if (!Published_Metadata_Read(event.metadata, header.positions, &member.record.metadata,
                                         &error)) {
                Console_Error(Unit_Name(unit) + ": " + error);
                *code = EXIT_DATA_INCOMPLETE;
                return false;
            }
            auto layout = Published_Layout_Make(&member.record.metadata, options_.volts, &error);
            if (!layout) {
                Console_Error(error);
                *code = EXIT_USAGE;
                return false;
            }
            member.record.layout = std::move(*layout);
            member.record.table = member.record.layout.volts;
            member.positions = header.positions;
            member.described = true;
            const bool all = std::all_of(members_.begin(), members_.end(),
                                         [](const Member& m) { return m.described; });
            // True while descriptions are still awaited; the last member's metadata opens the
            // file.
            return !all || writer_ != nullptr || File_Open(code);
        }
        case stream::Event::Kind::Block: {
            // A member joined mid-stream: its blocks before its metadata say
            // nothing of their layout yet. Rows start from the first scan
            // every member has, so leaving them out shifts no row.
            if (!member.described) return true;
            const std::size_t codes = std::size_t{header.scan_count} * member.positions;
            // A block is taken whole or not at all. It must have the described width, as many
            // codes as its header implies, and start at the scan where the held ones end: after
            // scans 100 to 149 only a block from 150 fits.
            if (header.positions != member.positions || event.codes.size() != codes ||
                (member.first && header.first_scan != member.End())) {
                Member_Stop(member, Unit_Name(unit) + ": " + stream::Header_Describe(header) +
                                        " does not follow its stream");
                return true;
            }
            if (!member.first) {
                // Both come from the first block taken, so the time belongs to exactly this scan.
                // Rows_Write relies on that when this member sets the start of the file.
                member.first = header.first_scan;
                member.first_time_ns = header.time_ns;
            }
            member.codes.insert(member.codes.end(), event.codes.begin(), event.codes.end());
            if (member.codes.size() > GROUP_HELD_VALUES_MOST) {
                // The block just added stays held and counts towards the limit, so its rows can
                // still be written if the other member catches up.
                Member_Stop(member, Unit_Name(unit) + " is " +
                                        std::to_string(member.codes.size() / member.positions) +
                                        " scans ahead of another member, which sends nothing");
                return true;
            }
            if (!trigger_scan_ && header.trigger_scan >= 0) trigger_scan_ = header.trigger_scan;
            return true;
        }
        case stream::Event::Kind::End: Member_Stop(member, ""); return true;
        case stream::Event::Kind::Refused:
            Member_Stop(member, Unit_Name(unit) + ": refused " + event.refusal);
            return true;
        case stream::Event::Kind::Gap: return true;
    }
    return true;
}

// Called once every member is described, as the common layout is made from all their records.
bool GroupRecorder::File_Open(int* code) {
    std::vector<GroupMember> records;
    for (const Member& member : members_) records.push_back(member.record);
    Group_Recording_Make(records, format_, &metadata_, &layout_);
    std::string error;
    const bool opened = format_ == SampleFormat::Hdf5
                            ? output_.Reserve(options_.output, &error)
                            : output_.Open(options_.output, format_ != SampleFormat::Csv, &error);
    if (!opened) {
        Console_Error(error);
        *code = EXIT_OUTPUT;
        return false;
    }
    // Rows_Write fills in entries 2 and 3 by index, so the order of this list must be kept. It is
    // set before the writer is made because Begin copies the metadata for the writer's thread.
    metadata_.extra = {{"gaps", recording::JsonText{"[]"}},
                       {"scans_lost", int64_t{0}},
                       {"stream_first_scan", recording::MetadataValue{}},
                       {"first_scan_time_ns", recording::MetadataValue{}},
                       {"part", recording::MetadataValue{}}};
    writer_ = Writer_Thread_Make(format_, &output_, layout_, &metadata_);
    if (!writer_->Begin()) {
        Console_Error(writer_->Error());
        *code = EXIT_OUTPUT;
        return false;
    }
    std::string names;
    for (const Member& member : members_)
        names += (names.empty() ? "" : ", ") + std::to_string(member.record.id);
    Console_Note("recording units " + names + " as one group to " + options_.output);
    return true;
}

// Every row that every member holds, and only those.
bool GroupRecorder::Rows_Write(int* code) {
    if (writer_ == nullptr) return true;
    for (const Member& member : members_) {
        if (!member.first) return true;
    }
    // Runs once. With first scans 100 and 130 the file starts at 130, and the time is that of the
    // member that began there.
    if (!start_) {
        const auto latest =
            std::max_element(members_.begin(), members_.end(),
                             [](const Member& a, const Member& b) { return *a.first < *b.first; });
        start_ = next_ = *latest->first;
        metadata_.extra[2].value = static_cast<int64_t>(*start_);
        if (latest->first_time_ns != 0)
            metadata_.extra[3].value = static_cast<int64_t>(latest->first_time_ns);
    }
    uint64_t end = std::numeric_limits<uint64_t>::max();
    for (Member& member : members_) {
        // Scans before the first row every member has: none of the file.
        const uint64_t held = member.codes.size() / member.positions;
        // Capped by what is held. With next_ at 130, a member holding 100 to 119 drops all 20 and
        // moves to 120; the other 10 go when they arrive. A member already at next_ drops none.
        const uint64_t drop = std::min(*next_ - std::min(*next_, *member.first), held);
        member.codes.erase(
            member.codes.begin(),
            member.codes.begin() + static_cast<std::ptrdiff_t>(drop * member.positions));
        *member.first += drop;
        end = std::min(end, member.End());
    }
    // Past this point every member's codes begin exactly at next_, which the copy below needs to
    // line the scans up.
    if (end <= *next_) return true;
    const uint64_t rows = end - *next_;
    if (trigger_scan_ && !trigger_set_) {
        // Signed, as the trigger may precede the file: start 130 and trigger 100 give row -30,
        // kept as the time origin and not as a trigger row.
        const int64_t row = *trigger_scan_ - static_cast<int64_t>(*start_);
        if (row < 0) {
            writer_->Time_Origin_Set(row);
            trigger_set_ = true;
        } else if (static_cast<uint64_t>(row) < rows_ + rows) {
            metadata_.trigger_index = row;
            writer_->Trigger_Index_Set(row);
            trigger_set_ = true;
        }
    }
    std::size_t width = 0;
    for (const Member& member : members_) width += member.positions;
    std::vector<int16_t> block(rows * width);
    auto out = block.begin();
    // Interleaves the members scan by scan in the group's order: with 2 and 1 positions a row is
    // a0 a1 b0.
    for (uint64_t r = 0; r < rows; ++r) {
        for (const Member& member : members_) {
            const auto from =
                member.codes.begin() + static_cast<std::ptrdiff_t>(r * member.positions);
            out = std::copy(from, from + member.positions, out);
        }
    }
    // Dropping the written codes and moving first on by as many scans leaves each member's end
    // where it was, so the check on its next block still holds.
    for (Member& member : members_) {
        member.codes.erase(
            member.codes.begin(),
            member.codes.begin() + static_cast<std::ptrdiff_t>(rows * member.positions));
        *member.first += rows;
    }
    *next_ += rows;
    rows_ += rows;
    if (!writer_->Rows_Write(block)) {
        Console_Error(writer_->Error());
        *code = EXIT_OUTPUT;
        return false;
    }
    return true;
}

// A stopped member with no row left beyond those written: no row can come.
bool GroupRecorder::Done() const {
    // One such member is enough, as a row needs all of them. While next_ is unset a stopped member
    // with scans may still give rows: if it ends at 120 and the file then starts at 130, it is
    // done.
    return std::any_of(members_.begin(), members_.end(), [&](const Member& member) {
        return member.limit && (!member.first || (next_ && member.End() <= *next_));
    });
}

bool GroupRecorder::Flush_If_Due(int* code) {
    // The writer's thread does the periodic flush itself; this call only brings back a failure it
    // met.
    if (writer_ == nullptr || writer_->Failed() || writer_->Flush_If_Due()) return true;
    Console_Error(writer_->Error());
    *code = EXIT_OUTPUT;
    return false;
}

bool GroupRecorder::Flush_All(int* code) {
    // Waits until the thread has flushed all blocks queued so far. Before the file is open there
    // is nothing to flush.
    if (writer_ == nullptr || writer_->Failed() || writer_->Flush_Written()) return true;
    Console_Error(writer_->Error());
    *code = EXIT_OUTPUT;
    return false;
}

int GroupRecorder::Finish(bool interrupted) {
    if (writer_ == nullptr) {
        for (const Member& member : members_) {
            if (!member.described) {
                Console_Error(Unit_Name(static_cast<uint16_t>(member.record.id)) +
                              "'s metadata never arrived: the group was not recorded");
                break;
            }
        }
        return EXIT_DATA_INCOMPLETE;
    }
    // Set before End, which takes the final copy of the metadata for the file.
    metadata_.scans = static_cast<int64_t>(rows_);
    metadata_.interrupted = interrupted;
    metadata_.overflow = overflow_;
    std::string error;
    const bool failed = writer_->Failed();  // said when it failed
    // Commit is reached only after End has succeeded. An error still empty therefore means that
    // the writer failed, and its message is used.
    if (failed || !writer_->End() || !output_.Commit(&error)) {
        if (error.empty()) error = writer_->Error();
        if (!failed) Console_Error(error);
        Recording_Keep(writer_.get(), &output_, error);
        return EXIT_OUTPUT;
    }
    int code = EXIT_OK;
    // Written only after the commit. A failure here changes the exit code but leaves the recording
    // in place.
    if ((format_ == SampleFormat::Npy || format_ == SampleFormat::Bin) &&
        !Sidecar_Write(output_.Target_Path(), metadata_, &error)) {
        Console_Error(error);
        code = EXIT_OUTPUT;
    }
    if (!fault_.empty()) {
        // Rows count from 0, so 500 rows end after row 499; without a row there is no last one to
        // name.
        Console_Error(fault_ +
                      (rows_ == 0 ? std::string(": the group's recording holds no row")
                                  : ": the group's recording ends after its row " +
                                        std::to_string(rows_ - 1) + ", the last every unit held"));
        // A failed output keeps its own code over incomplete data.
        if (code == EXIT_OK) code = EXIT_DATA_INCOMPLETE;
    }
    Console_Note("recorded " + std::to_string(rows_) + " rows of " +
                 std::to_string(members_.size()) + " units to " + output_.Display_Name());
    return code;
}

}  // namespace korvex::tool
