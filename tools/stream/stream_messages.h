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
//                        start (the session's first metadata message)
//   52     12            reserved, zero
//
// Block body: int16 codes, little-endian, scan after scan and each scan's
// positions in list order: scan count x positions x 2 bytes.
//
// A fixed binary header rather than JSON: a subscriber at the top rate reads
// thousands of headers a second and needs no JSON parser for them (C++ reads
// it with this file, Python with one struct format), and its size is checked
// before anything in it is trusted. The metadata, rare and open-ended, is
// JSON. A layout change that old readers cannot skip raises the version;
// readers refuse versions they do not know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::stream {

inline constexpr std::size_t kHeaderBytes = 64;
inline constexpr uint16_t kLayoutVersion = 1;
inline constexpr std::string_view kTopicPrefix = "korvex/unit/";

enum class MessageKind : uint16_t { Block = 1, Metadata = 2, End = 3 };

inline constexpr uint32_t kFlagOverflow = 1u << 0;
inline constexpr uint32_t kFlagSessionStart = 1u << 1;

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

    bool Overflow() const { return (flags & kFlagOverflow) != 0; }
    bool Session_Start() const { return (flags & kFlagSessionStart) != 0; }
};

// "korvex/unit/3".
std::string Topic_Of(uint16_t unit_id);

// The unit ID of a topic "korvex/unit/<id>" (decimal, 0 to 65535, nothing
// after it); nothing for any other text.
std::optional<uint16_t> Topic_Unit(std::string_view topic);

std::vector<uint8_t> Header_Encode(const Header& header);

// The header in `frame`, or nothing with the reason in `error`: a frame of
// another size, another magic, an unknown version or kind, no positions.
std::optional<Header> Header_Decode(std::span<const uint8_t> frame, std::string* error);

// A block's body from the library's planar codes: `delivered` scans, the
// codes of position k starting at planar[k * block_length].
std::vector<uint8_t> Codes_Encode(const int16_t* planar, int32_t block_length, int32_t delivered,
                                  int positions);

// A block's codes, interleaved (scan after scan) in host order; nothing with
// the reason in `error` when the body's size does not match the header's
// scan count and positions.
std::optional<std::vector<int16_t>> Codes_Decode(const Header& header,
                                                 std::span<const uint8_t> body,
                                                 std::string* error);

}  // namespace korvex::stream
