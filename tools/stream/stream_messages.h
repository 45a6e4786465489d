/* SPDX-License-Identifier: MIT */
// The messages of a published acquisition: how each one is laid out, built
// and parsed. Every message goes on the topic of its unit and has three
// frames:
//
//   frame 0  topic    "korvex/unit/<id>", <id> the unit ID in decimal
//   frame 1  header   64 bytes, fixed little-endian layout (below)
//   frame 2  body     block: the codes; metadata: a JSON object; end: empty
//
// Header, layout version 1 (all integers little-endian):
//
//   offset size type     field
//   0      4    char[4]  magic "KVXS"
//   4      2    u16      layout version, 1
//   6      2    u16      kind: 1 block, 2 metadata, 3 end of the unit's stream
//   8      8    u64      session: drawn at random when the publisher starts;
//                        a new value means a new stream (a restart)
//   16     8    u64      sequence: a block's number in the unit's stream, from
//                        0; metadata and end carry the number the next block
//                        would have
//   24     8    u64      first scan: index of the block's first scan in the
//                        unit's stream; metadata and end: of the next scan
//   32     4    u32      scan count of the block (0 for metadata and end)
//   36     2    u16      unit ID
//   38     2    u16      positions per scan
//   40     8    i64      triggering scan's index in the unit's stream when it
//                        falls in this block, else -1
//   48     4    u32      flags: bit 0 overflow (the unit has reported lost
//                        scans at or before this message), bit 1 session
//                        start (the session's first metadata message),
//                        bit 2 dropped (the publisher has had to drop
//                        messages its transport could not take)
//   52     8    u64      time: nanoseconds since 1970-01-01 UTC of the
//                        block's first scan (metadata and end: when sent),
//                        0 when not known
//   60     4             reserved, zero
//
// Block body: int16 codes, little-endian, scan after scan and each scan's
// positions in list order: scan count x positions x 2 bytes.
//
// A header must agree with itself, or it is refused: a block holds at least
// one scan, metadata and end none; its scans end at or before SCAN_LIMIT; a
// sequence number is at most the first scan's index (every block before it
// held a scan); a triggering scan is -1 or one of the block's own scans.
//
// A fixed binary header rather than JSON: a subscriber at the top rate reads
// thousands of headers a second and needs no JSON parser for them (C++ reads
// it with this file, Python with one struct format), and its size is checked
// before anything in it is trusted. The metadata, rare and open-ended, is
// JSON. A layout change that old readers cannot skip raises the version;
// readers refuse versions they do not know. The time took bytes that were
// reserved, zero, and that no reader looked at: a reader of before reads
// the rest as it did, and 0 still means "not known", so the version stays 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvex::stream {

inline constexpr std::size_t HEADER_BYTES = 64;
inline constexpr uint16_t LAYOUT_VERSION = 1;
inline constexpr std::string_view TOPIC_PREFIX = "korvex/unit/";

// Scan indices and counts stay at or below 2^53: every sum of them a reader
// makes fits, and each reads exactly as a double too (JSON readers). A
// stream of a million scans a second reaches it after 285 years, so a
// header beyond it is a fault, not a long run.
inline constexpr uint64_t SCAN_LIMIT = uint64_t{1} << 53;

enum class MessageKind : uint16_t { Block = 1, Metadata = 2, End = 3 };

inline constexpr uint32_t FLAG_OVERFLOW = 1u << 0;
inline constexpr uint32_t FLAG_SESSION_START = 1u << 1;
inline constexpr uint32_t FLAG_DROPPED = 1u << 2;

struct Header {
    MessageKind kind = MessageKind::Block;
    uint64_t session = 0;
    uint64_t sequence = 0;
    uint64_t first_scan = 0;
    uint32_t scan_count = 0;
    uint16_t unit_id = 0;
    uint16_t positions = 0;
    int64_t trigger_scan = -1;
    uint32_t flags = 0;
    uint64_t time_ns = 0;  // wall clock, ns since the epoch (UTC); 0 not known

    bool Overflow() const { return (flags & FLAG_OVERFLOW) != 0; }
    bool Session_Start() const { return (flags & FLAG_SESSION_START) != 0; }
    bool Dropped() const { return (flags & FLAG_DROPPED) != 0; }
};

// "korvex/unit/3".
std::string Topic_Of(uint16_t unit_id);

// The unit ID of a topic "korvex/unit/<id>" (decimal, 0 to 65535, nothing
// after it); nothing for any other text.
std::optional<uint16_t> Topic_Unit(std::string_view topic);

std::vector<uint8_t> Header_Encode(const Header& header);

// The header in `frame`, or nothing with the reason in `error`: a frame of
// another size, another magic, an unknown version or kind, no positions, or
// fields that contradict each other (above).
std::optional<Header> Header_Decode(std::span<const uint8_t> frame, std::string* error);

// "block 5 (scans 500 to 599)", "metadata message at block 6, scan 600":
// the message as a warning names it.
std::string Header_Describe(const Header& header);

// A block's body from the library's planar codes: `delivered` scans, the
// codes of position k starting at planar[k * block_length].
std::vector<uint8_t> Codes_Encode(const int16_t* planar, int32_t block_length, int32_t delivered,
                                  int positions);

// A block's codes, interleaved (scan after scan) in host order; nothing with
// the reason in `error` when the body's size does not match the header's
// scan count and positions.
std::optional<std::vector<int16_t>> Codes_Decode(const Header& header,
                                                 std::span<const uint8_t> body, std::string* error);

// A message as its three frames carry it, every part checked.
struct Message {
    Header header;
    std::vector<int16_t> codes;       // Block: scan_count x positions, interleaved
    nlohmann::ordered_json metadata;  // Metadata: the object as published, in its order
};

// The message of unit `topic_unit` (its topic's ID) from its header and
// body frames; nothing with the reason in `error` when the header does not
// read or names another unit, or the body is not what its kind carries.
std::optional<Message> Message_Parse(uint16_t topic_unit, std::span<const uint8_t> header_frame,
                                     std::span<const uint8_t> body, std::string* error);

}  // namespace korvex::stream
