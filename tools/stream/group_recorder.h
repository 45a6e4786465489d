/* SPDX-License-Identifier: MIT */
// record --group: the streams of a published group (publish --group) into
// one file whose row r holds every member's scan of one clock edge, the
// positions u<ID>.ch<C> of the first member, then of the next ...
//
// Every member started before the shared clock ran, so scan k of each
// member's stream is the same edge: rows are matched by stream scan index,
// and a row is written once every member holds it. The file starts at the
// first scan every member has, and the members are the group named in the
// metadata (its "group" key), in its order.
//
// A gap, a refused message or an overflow in any member's stream ends the
// recording at the last row every member held before it (its scans after
// the loss would stand beside other edges of the others): that member is
// named and the exit status is 7, the file holds no row after it and no
// gap. A member's end ends it too, at the last row all members hold, and
// is no fault: the members' runs are stopped one after the other.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event_recorder.h"
#include "group_recording.h"
#include "output_file.h"
#include "stream_commands.h"

namespace korvex::tool {

class GroupRecorder final : public EventRecorder {
public:
    GroupRecorder(const RecordOptions& options, SampleFormat format)
        : options_(options), format_(format) {}

    bool Take(const stream::Event& event, int* code) override;
    int Finish(bool interrupted) override;
    bool Flush_If_Due(int* code) override;
    bool Flush_All(int* code) override;

    bool Any() const override { return writer_ != nullptr; }
    bool Done() const override;
    std::size_t Gap_Count() const override { return 0; }  // a loss is a fault here
    std::size_t Refused_Count() const override { return 0; }

private:
    struct Member {
        GroupMember record;
        bool described = false;  // its metadata arrived
        uint16_t positions = 0;
        std::deque<int16_t> codes;      // its scans from `first` on, scan after scan
        std::optional<uint64_t> first;  // stream index of the first scan in `codes`
        std::optional<uint64_t> limit;  // nothing from here on is taken
        uint64_t first_time_ns = 0;     // of its first block's first scan
        uint64_t End() const { return *first + codes.size() / positions; }
    };

    bool Group_Learn(const stream::Event& event, int* code);
    bool Member_Take(Member& member, const stream::Event& event, int* code);
    void Member_Stop(Member& member, const std::string& fault);
    bool File_Open(int* code);
    bool Rows_Write(int* code);

    const RecordOptions& options_;
    SampleFormat format_;
    std::vector<Member> members_;
    std::map<uint16_t, std::size_t> index_;  // unit ID -> member
    std::optional<uint64_t> start_;          // the stream scan of row 0
    std::optional<uint64_t> next_;           // the stream scan of the next row
    std::optional<int64_t> trigger_scan_;    // the group's, in the streams
    bool trigger_set_ = false;
    uint64_t rows_ = 0;
    std::string fault_;  // the first member's loss: it ended the recording
    bool overflow_ = false;
    OutputFile output_;
    recording::RecordingMetadata metadata_;
    RecordingLayout layout_;
    std::unique_ptr<SampleWriter> writer_;
};

}  // namespace korvex::tool
