/* SPDX-License-Identifier: MIT */
// A recording made from stream messages without a socket or a file, for the
// stream tests and the stream fuzzer: frames go through a StreamReader into
// a RecordingSink as record passes them, the rows land in memory, and each
// row's place in the stream is read back from the recording's metadata
// alone (stream_first_scan and gaps), as a reader of the file would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording_metadata.h"
#include "recording_sink.h"
#include "sample_writer.h"
#include "stream_reader.h"

namespace korvex::stream_check {

using Row = std::vector<int16_t>;

// The code a test's publisher sends for position k of scan `scan` of a
// stream: a hash, so that a row in the wrong place, or of the wrong
// positions, shows.
inline int16_t Code(uint64_t session, uint64_t scan, int k) {
    const uint64_t x = scan * 0x9E3779B97F4A7C15ull + session * 0xC2B2AE3D27D4EB4Full +
                       static_cast<uint64_t>(k) * 0x165667B19E3779F9ull;
    return static_cast<int16_t>(x >> 48);
}

// A writer that keeps the rows it is given, each scan's positions in order.
class CapturedRows : public tool::SampleWriter {
public:
    CapturedRows(const tool::RecordingLayout& layout, const recording::RecordingMetadata* metadata)
        : SampleWriter(nullptr, layout, metadata) {}
    bool Begin() override { return true; }
    bool End() override { return true; }
    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        for (int32_t s = 0; s < delivered; ++s) {
            Row row;
            for (int k = 0; k < positions_; ++k) row.push_back(codes[k * block_length + s]);
            rows.push_back(row);
        }
        scans_written_ += delivered;
        return true;
    }
    int64_t Trigger_Index() const { return trigger_index_; }

    std::vector<Row> rows;
};

// One unit's recording, opened at its first metadata message as record
// opens a file.
class Recording {
public:
    // The frames of one message; false once the recording has ended.
    bool Take(std::span<const std::span<const uint8_t>> frames) {
        if (ended_) return false;
        for (const auto& event : reader_.Take(frames)) {
            if (!Event_Take(event)) break;
        }
        return !ended_;
    }

    bool Opened() const { return sink_ != nullptr; }
    const std::vector<Row>& Rows() const { return writer_->rows; }
    int64_t Trigger_Index() const { return writer_ ? writer_->Trigger_Index() : -1; }
    int Refused() const { return refused_; }                   // by tracker or sink
    uint64_t Unreadable() const { return reader_.Refused(); }  // by the parser
    std::optional<uint64_t> First_Session() const { return first_session_; }
    // The recording's metadata as its file would carry it.
    nlohmann::json Metadata() const {
        return nlohmann::json::parse(recording::Metadata_Json(metadata_));
    }

private:
    bool Event_Take(const stream::Event& event) {
        if (!sink_) {
            if (event.kind == stream::Event::Kind::Refused) ++refused_;
            if (event.kind == stream::Event::Kind::Metadata) Open(event.header);
            return true;
        }
        std::string reason;
        switch (sink_->Take(event, &reason)) {
            case tool::RecordingSink::Outcome::Refused: ++refused_; break;
            case tool::RecordingSink::Outcome::Ended:
            case tool::RecordingSink::Outcome::Failed: ended_ = true; break;
            case tool::RecordingSink::Outcome::Taken: break;
        }
        return !ended_;
    }

    void Open(const stream::Header& header) {
        for (int k = 0; k < header.positions; ++k) layout_.column_names.push_back("c");
        writer_ = std::make_unique<CapturedRows>(layout_, &metadata_);
        sink_ = std::make_unique<tool::RecordingSink>(header.positions, writer_.get(), &metadata_);
        first_session_ = header.session;
    }

    stream::StreamReader reader_{std::nullopt};
    recording::RecordingMetadata metadata_;
    tool::RecordingLayout layout_;
    std::unique_ptr<CapturedRows> writer_;
    std::unique_ptr<tool::RecordingSink> sink_;
    std::optional<uint64_t> first_session_;
    int refused_ = 0;
    bool ended_ = false;
};

// Where a row stands: its stream (the session as the metadata writes it,
// 16 hexadecimal digits) and its scan there.
struct Place {
    std::string session;
    uint64_t scan = 0;
    bool operator==(const Place&) const = default;
};

// Each row's place from the metadata: row 0 at stream_first_scan of
// `first_session`, each row after the one before, and a gap at row r puts
// row r at the gap's first scan plus its scans, in the gap's stream. Rows
// after a gap of unknown length and before the next gap have no place
// (nothing). Gaps out of order, or a row with no stream_first_scan, are
// faults: false.
inline bool Places_Read(const nlohmann::json& metadata, std::size_t rows,
                        const std::string& first_session, std::vector<std::optional<Place>>* out) {
    std::optional<Place> at;
    if (metadata["stream_first_scan"].is_number()) {
        at = Place{first_session, metadata["stream_first_scan"].get<uint64_t>()};
    } else if (rows > 0) {
        return false;
    }
    const auto& gaps = metadata["gaps"];
    std::size_t g = 0;
    out->clear();
    for (std::size_t r = 0; r < rows; ++r) {
        for (; g < gaps.size() && gaps[g]["row"].get<uint64_t>() <= r; ++g) {
            if (gaps[g]["row"].get<uint64_t>() < r) return false;
            const auto& scans = gaps[g]["scans"];
            at.reset();
            if (!scans.is_null()) {
                at = Place{gaps[g]["session"].get<std::string>(),
                           gaps[g]["first_scan"].get<uint64_t>() + scans.get<uint64_t>()};
            }
        }
        out->push_back(at);
        if (at) ++at->scan;
    }
    for (; g < gaps.size(); ++g) {
        if (gaps[g]["row"].get<uint64_t>() != rows) return false;  // gaps after the last row
    }
    return true;
}

}  // namespace korvex::stream_check
