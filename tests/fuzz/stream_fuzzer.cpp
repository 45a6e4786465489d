// SPDX-License-Identifier: MIT
// Fuzzes what record reads from a published stream: the messages' parser,
// the tracker and a recording's handling of each message, as record takes
// them (tests/stream/recording_check.h), without sockets. The input plays
// the publisher, honest in part and hostile in part: it sends, drops,
// repeats and alters messages, moves between streams and back, and sends
// bytes of its own.
//
// Whatever it sends, the recording must hold published rows only, once: the
// recording's metadata (stream_first_scan, gaps) places every row at a scan
// of a stream, some block sent must have carried that very row for that
// scan, and no scan of a stream may be written twice. Anything else stops
// the fuzzer.
//
//   clang++ ... -fsanitize=fuzzer,address  (see CMakeLists.txt)
//   stream_fuzzer -max_total_time=60
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "recording_check.h"
#include "subscriber.h"

namespace {

using korvex::stream::Header;
using korvex::stream::MessageKind;
using korvex::stream_check::Code;
using korvex::stream_check::Row;
using Frames = std::vector<std::vector<uint8_t>>;

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint64_t Word(int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | Byte();
        return value;
    }
    std::vector<uint8_t> Bytes(std::size_t most) {
        const std::size_t wanted = Byte() % (most + 1);
        const std::size_t n = std::min(wanted, size_ - std::min(at_, size_));
        std::vector<uint8_t> bytes(data_ + at_, data_ + at_ + n);
        at_ += n;
        return bytes;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

uint64_t Little(const std::vector<uint8_t>& bytes, std::size_t at, int size) {
    uint64_t value = 0;
    for (int i = size; i-- > 0;) value = value << 8 | bytes[at + i];
    return value;
}

class FuzzPublisher {
public:
    FuzzPublisher(Input* input, uint16_t positions) : in_(input), positions_(positions) {}

    // One message, or none, from the input; false once the recording ended.
    bool Step();
    // The recording against what was sent.
    void Check() const;

private:
    struct Stream {
        uint64_t sequence = 0;
        uint64_t scan = 0;
    };

    Header Honest(MessageKind kind, uint32_t scans) const;
    void Advance(const Header& header);
    bool Altered_Send();
    Frames Build(const Header& header, uint64_t body_scans) const;
    bool Send(const Header& header, uint64_t body_scans);
    bool Frames_Send(Frames frames);
    void Rows_Register(const Frames& frames);

    Input* in_;
    uint16_t positions_;
    uint64_t session_ = 1;
    std::map<uint64_t, Stream> streams_;
    std::map<std::pair<uint64_t, uint64_t>, std::vector<Row>> sent_;  // (session, scan): rows
    std::deque<Frames> history_;
    korvex::stream_check::Recording recording_;
};

Header FuzzPublisher::Honest(MessageKind kind, uint32_t scans) const {
    const auto found = streams_.find(session_);
    const Stream at = found == streams_.end() ? Stream{} : found->second;
    Header header;
    header.kind = kind;
    header.session = session_;
    header.sequence = at.sequence;
    header.first_scan = at.scan;
    header.scan_count = kind == MessageKind::Block ? scans : 0;
    header.positions = positions_;
    return header;
}

void FuzzPublisher::Advance(const Header& header) {
    if (header.kind != MessageKind::Block) return;
    Stream& at = streams_[session_];
    ++at.sequence;
    at.scan += header.scan_count;
}

bool FuzzPublisher::Step() {
    const uint8_t op = in_->Byte();
    const uint32_t scans = 1 + in_->Byte() % 16;
    switch (op % 9) {
        case 0: return Send(Honest(MessageKind::Metadata, 0), 0);
        case 1: {
            const Header block = Honest(MessageKind::Block, scans);
            Advance(block);
            return Send(block, scans);
        }
        case 2: Advance(Honest(MessageKind::Block, scans)); return true;  // lost on the way
        case 3: return Send(Honest(MessageKind::End, 0), 0);
        case 4:  // another stream, or one met before; or a restart that reuses a session
            session_ = 1 + scans % 4;
            if (op & 0x80) streams_.erase(session_);
            return true;
        case 5: return Altered_Send();
        case 6:
            if (history_.empty()) return true;
            return Frames_Send(history_[scans % history_.size()]);
        case 7: {
            Frames frames{{}, in_->Bytes(80), in_->Bytes(64)};
            const std::string topic = korvex::stream::Topic_Of(0);
            frames[0].assign(topic.begin(), topic.end());
            if (frames[1].size() >= 6) std::memcpy(frames[1].data(), "KVXS\1\0", 6);
            return Frames_Send(frames);
        }
        default: {  // one byte of an honest block's frames changed
            Frames frames = Build(Honest(MessageKind::Block, scans), scans);
            auto& frame = frames[in_->Byte() % 3];
            if (!frame.empty()) frame[in_->Byte() % frame.size()] = in_->Byte();
            return Frames_Send(std::move(frames));
        }
    }
}

// The next message with one field set by the input: far or near, past or
// ahead, in range or out of it.
bool FuzzPublisher::Altered_Send() {
    const uint8_t field = in_->Byte();
    const auto kind = static_cast<MessageKind>(1 + field % 3);
    Header header = Honest(kind, 1 + in_->Byte() % 16);
    const bool near = (field & 0x80) != 0;
    const uint64_t value = near ? in_->Byte() : in_->Word(8);
    const int64_t signed_near = near ? static_cast<int64_t>(value) - 128 : 0;
    uint64_t body_scans = header.scan_count;
    switch ((field >> 2) % 7) {
        case 0: header.sequence = near ? header.sequence + signed_near : value; break;
        case 1: header.first_scan = near ? header.first_scan + signed_near : value; break;
        case 2: header.scan_count = static_cast<uint32_t>(value); break;
        case 3: header.positions = static_cast<uint16_t>(value % 7); break;
        case 4:
            header.trigger_scan = near ? static_cast<int64_t>(header.first_scan) + signed_near / 8
                                       : static_cast<int64_t>(value);
            break;
        case 5: header.session = value % 6; break;
        default: body_scans = value % 20; break;
    }
    if (header.kind == MessageKind::Block) body_scans = std::min<uint64_t>(body_scans, 64);
    return Send(header, body_scans);
}

// A message as an honest publisher would build it from this header, with
// a block body of `body_scans` scans.
Frames FuzzPublisher::Build(const Header& header, uint64_t body_scans) const {
    Frames frames{{}, korvex::stream::Header_Encode(header), {}};
    const std::string topic = korvex::stream::Topic_Of(header.unit_id);
    frames[0].assign(topic.begin(), topic.end());
    if (header.kind == MessageKind::Metadata) {
        const std::string text = "{\"channels\":[],\"ranges\":[]}";
        frames[2].assign(text.begin(), text.end());
    }
    for (uint64_t s = 0; header.kind == MessageKind::Block && s < body_scans; ++s) {
        for (int k = 0; k < header.positions; ++k) {
            const auto code = static_cast<uint16_t>(Code(header.session, header.first_scan + s, k));
            frames[2].push_back(static_cast<uint8_t>(code));
            frames[2].push_back(static_cast<uint8_t>(code >> 8));
        }
    }
    return frames;
}

bool FuzzPublisher::Send(const Header& header, uint64_t body_scans) {
    return Frames_Send(Build(header, body_scans));
}

bool FuzzPublisher::Frames_Send(Frames frames) {
    Rows_Register(frames);
    const std::vector<std::span<const uint8_t>> spans(frames.begin(), frames.end());
    const bool going = recording_.Take(spans);
    history_.push_back(std::move(frames));
    if (history_.size() > 16) history_.pop_front();
    return going;
}

// Every row any block carried, by the scan its header claims for it, read
// from the bytes as the layout gives them: what "published" means here.
void FuzzPublisher::Rows_Register(const Frames& frames) {
    const auto& header = frames[1];
    const auto& body = frames[2];
    if (header.size() != korvex::stream::HEADER_BYTES || Little(header, 6, 2) != 1) return;
    const uint64_t session = Little(header, 8, 8);
    const uint64_t first = Little(header, 24, 8);
    const auto positions = static_cast<std::size_t>(Little(header, 38, 2));
    if (positions == 0) return;
    for (std::size_t s = 0; (s + 1) * positions * 2 <= body.size(); ++s) {
        Row row;
        for (std::size_t k = 0; k < positions; ++k) {
            const std::size_t at = 2 * (s * positions + k);
            row.push_back(static_cast<int16_t>(body[at] | body[at + 1] << 8));
        }
        sent_[{session, first + s}].push_back(std::move(row));
    }
}

void FuzzPublisher::Check() const {
    if (!recording_.Opened()) return;
    const auto metadata = recording_.Metadata();
    const auto& rows = recording_.Rows();
    std::vector<std::optional<korvex::stream_check::Place>> places;
    const std::string first = korvex::stream::Session_Text(*recording_.First_Session());
    if (!korvex::stream_check::Places_Read(metadata, rows.size(), first, &places)) __builtin_trap();
    uint64_t lost = 0;
    for (const auto& gap : metadata["gaps"]) {
        if (!gap["scans"].is_null()) lost += gap["scans"].get<uint64_t>();
    }
    if (metadata["scans_lost"].get<int64_t>() < 0 ||
        metadata["scans_lost"].get<uint64_t>() != lost) {
        __builtin_trap();  // lost scans uncounted, or counted below zero
    }
    std::set<std::pair<uint64_t, uint64_t>> written;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!places[r]) __builtin_trap();  // a row the metadata cannot place
        const std::pair<uint64_t, uint64_t> key{std::stoull(places[r]->session, nullptr, 16),
                                                places[r]->scan};
        const auto found = sent_.find(key);
        if (found == sent_.end()) __builtin_trap();  // no block carried that scan
        bool published = false;
        for (const auto& row : found->second) published = published || row == rows[r];
        if (!published) __builtin_trap();                   // not the row sent for that scan
        if (!written.insert(key).second) __builtin_trap();  // a scan written twice
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Input input(data + 1, size - 1);
    FuzzPublisher publisher(&input, static_cast<uint16_t>(1 + data[0] % 4));
    while (!input.Empty() && publisher.Step()) {
    }
    publisher.Check();
    return 0;
}
