/* SPDX-License-Identifier: MIT */
// One unit's recording as the events of its stream reach it: what the
// record command does with each event (stream_reader.h), without a socket
// or a console, so that tests and the fuzzer drive it as record does.
//
// Every block is checked against the recording before a row of it is
// written: its positions and its count of codes against the file's
// positions, its scans against what one write takes and the rows a
// recording may hold. A block refused here is not written, and its scans,
// which the tracker has counted as received, are kept as a gap ("lost").
// Either way each row keeps its place in the stream: row 0 is scan
// stream_first_scan, each row the scan after the row before, and where a
// gap stands at row r, row r is the gap's first scan plus its scans, in the
// gap's stream.
//
// The sink keeps these keys of the file's metadata up to date: overflow,
// trigger_index, gaps, scans_lost, stream_first_scan, first_scan_time_ns
// (from the first block's header) and part. When the triggering scan is not
// in the file but the metadata names it, the writer's time origin is set
// from it, so that time_s is known for every row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording_metadata.h"
#include "sample_writer.h"
#include "stream_reader.h"

namespace korvex::tool {

class RecordingSink {
public:
    enum class Outcome {
        Taken,    // written, or nothing to write
        Refused,  // contradicts the stream or the file: not written (`reason`)
        Ended,    // the stream changed so that the file cannot go on (`reason`)
        Failed    // the writer failed: its Error()
    };

    // `writer` writes rows of `positions` codes into the file whose record
    // is `metadata`; both outlive the sink.
    RecordingSink(uint16_t positions, SampleWriter* writer, recording::RecordingMetadata* metadata);

    // What one event of the unit's stream means for the file.
    Outcome Take(const stream::Event& event, std::string* reason);

    // The recording's part (the `part` key), when it is one of several.
    void Part_Set(std::optional<int64_t> part);

    // Blocks whose scans all come before `scan` are passed over (a replay
    // from scan N): the file starts at the block that holds it.
    void Start_Scan_Set(uint64_t scan) { start_scan_ = scan; }

    uint64_t Rows() const { return rows_; }
    std::size_t Gap_Count() const { return gaps_.size(); }
    uint64_t Scans_Lost() const { return scans_lost_; }

private:
    Outcome Block_Take(const stream::Header& header, const std::vector<int16_t>& codes,
                       std::string* reason);
    std::optional<std::string> Block_Fault(const stream::Header& header, std::size_t codes) const;
    void Gap_Keep(const stream::Gap& gap);
    void Extra_Set();
    void Time_Origin_Update();

    uint16_t positions_;
    SampleWriter* writer_;
    recording::RecordingMetadata* metadata_;
    std::optional<uint64_t> first_scan_;     // the stream's index of row 0
    std::optional<uint64_t> first_time_ns_;  // its time, when the header gave one
    std::optional<int64_t> part_;
    std::optional<int64_t> trigger_scan_;  // the stream's, from the metadata
    uint64_t start_scan_ = 0;
    uint64_t rows_ = 0;
    nlohmann::ordered_json gaps_ = nlohmann::ordered_json::array();
    uint64_t scans_lost_ = 0;
};

}  // namespace korvex::tool
