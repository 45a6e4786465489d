// SPDX-License-Identifier: MIT
#include "stream_messages.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

namespace korvex::stream {
namespace {

// Turns the messages of a published acquisition into bytes and back, without keeping any state
// between calls. For sending, Topic_Of, Header_Encode and Codes_Encode each build one frame. For
// reading, Topic_Unit takes the unit ID from the topic, and Message_Parse needs that ID together
// with the other two frames. It decodes the header first, because the header's kind and counts
// decide what the body has to be. The frame decoders return nothing on a fault and write the
// reason through `error`, which must therefore point to a string.
constexpr char MAGIC[4] = {'K', 'V', 'X', 'S'};

// Field offsets of the header, as the table in the header file gives them.
constexpr std::size_t AT_VERSION = 4, AT_KIND = 6, AT_SESSION = 8, AT_SEQUENCE = 16,
                      AT_FIRST_SCAN = 24, AT_SCAN_COUNT = 32, AT_UNIT = 36, AT_POSITIONS = 38,
                      AT_TRIGGER = 40, AT_FLAGS = 48, AT_TIME = 52;

// Stores `value` low byte first whatever the host's byte order: a uint16_t 0x0102 becomes 02 01.
// There is no bounds check, so `bytes` must already reach to at + sizeof(T).
template <typename T>
void Put(std::vector<uint8_t>* bytes, std::size_t at, T value) {
    // Shifting the unsigned form keeps sign bits out of the loop; a trigger_scan of -1 goes out as
    // eight bytes of FF.
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        (*bytes)[at + i] = static_cast<uint8_t>(bits & 0xFF);
        // A 16-bit value is promoted to int by the shift, so the result is cast back to its own
        // width.
        bits = static_cast<std::make_unsigned_t<T>>(bits >> 8);
    }
}

// The reverse of Put, with the same lack of a bounds check: Header_Decode compares the frame's
// size before its first call.
template <typename T>
T Get(std::span<const uint8_t> bytes, std::size_t at) {
    std::make_unsigned_t<T> bits = 0;
    // Runs from the highest byte down, since the last byte of the field is the most significant.
    // Testing before decrementing lets the unsigned index stop after 0 without wrapping.
    for (std::size_t i = sizeof(T); i-- > 0;) {
        bits = static_cast<std::make_unsigned_t<T>>((bits << 8) | bytes[at + i]);
    }
    return static_cast<T>(bits);
}

const char* Kind_Name(MessageKind kind) {
    switch (kind) {
        case MessageKind::Block: return "block";
        case MessageKind::Metadata: return "metadata message";
        case MessageKind::End: return "end message";
    }
    // Reached only by a value outside the enum, which Header_Decode turns away before it casts.
    return "message";
}

// What makes a header contradict itself (the rules beside the layout), or
// nothing. Unsigned throughout: first_scan + scan_count is never formed
// before it is known not to pass the limit.
std::optional<std::string> Header_Fault(const Header& h) {
    const std::string what =
        (h.kind == MessageKind::End ? "an " : "a ") + std::string(Kind_Name(h.kind));
    if (h.positions == 0) return "a header with no positions";
    if (h.kind == MessageKind::Block && h.scan_count == 0) return "a block of no scans";
    if (h.kind != MessageKind::Block && h.scan_count != 0) {
        return what + " of " + std::to_string(h.scan_count) + " scans";
    }
    // The subtraction cannot wrap, as a 32-bit scan_count is far below SCAN_LIMIT. A block that
    // ends exactly at the limit still passes.
    if (h.first_scan > SCAN_LIMIT - h.scan_count) {
        return what + " from scan " + std::to_string(h.first_scan) + ", past the limit of " +
               std::to_string(SCAN_LIMIT) + " scans a stream may reach";
    }
    // Each earlier block held at least one scan, so block 5 cannot start before scan 5. Equality
    // is allowed: it means blocks of a single scan, or the very start at 0 and 0.
    if (h.sequence > h.first_scan) {
        return what + " numbered " + std::to_string(h.sequence) + " from scan " +
               std::to_string(h.first_scan) + ": more blocks before it than scans";
    }
    const auto trigger = static_cast<uint64_t>(h.trigger_scan);  // used only when >= 0
    // The order of the tests matters: the subtraction is reached only once trigger is known to be
    // at or after first_scan. For scans 500 to 599, trigger 599 gives 99 < 100 and passes, while
    // 600 gives 100 and is refused.
    const bool in_block = h.kind == MessageKind::Block && h.trigger_scan >= 0 &&
                          trigger >= h.first_scan && trigger - h.first_scan < h.scan_count;
    // With -1 no trigger is claimed, which suits every kind. Metadata and end messages can carry
    // nothing else, because in_block is false for them.
    if (h.trigger_scan != -1 && !in_block) {
        return what + " whose triggering scan " + std::to_string(h.trigger_scan) +
               " is none of its scans";
    }
    return std::nullopt;
}

}  // namespace

std::string Topic_Of(uint16_t unit_id) {
    return std::string(TOPIC_PREFIX) + std::to_string(unit_id);
}

std::optional<uint16_t> Topic_Unit(std::string_view topic) {
    if (!topic.starts_with(TOPIC_PREFIX)) return std::nullopt;
    const std::string_view digits = topic.substr(TOPIC_PREFIX.size());
    // Leading zeros are refused so that each unit has just one topic: "0" is read, "07" is not.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    uint16_t id = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // from_chars reports 65536 as out of range for uint16_t, and for "7x" it stops before the x,
    // so the end has to be compared as well.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return id;
}

// Writes the fields as given, without running Header_Fault. A header that breaks its rules is
// encoded here and then refused by Header_Decode, so the caller has to fill it in consistently.
std::vector<uint8_t> Header_Encode(const Header& header) {
    // Starting from zeros also settles the reserved bytes 60 to 63, which no Put below touches.
    std::vector<uint8_t> bytes(HEADER_BYTES, 0);
    std::memcpy(bytes.data(), MAGIC, sizeof MAGIC);
    Put<uint16_t>(&bytes, AT_VERSION, LAYOUT_VERSION);
    Put<uint16_t>(&bytes, AT_KIND, static_cast<uint16_t>(header.kind));
    Put<uint64_t>(&bytes, AT_SESSION, header.session);
    Put<uint64_t>(&bytes, AT_SEQUENCE, header.sequence);
    Put<uint64_t>(&bytes, AT_FIRST_SCAN, header.first_scan);
    Put<uint32_t>(&bytes, AT_SCAN_COUNT, header.scan_count);
    Put<uint16_t>(&bytes, AT_UNIT, header.unit_id);
    Put<uint16_t>(&bytes, AT_POSITIONS, header.positions);
    Put<int64_t>(&bytes, AT_TRIGGER, header.trigger_scan);
    Put<uint32_t>(&bytes, AT_FLAGS, header.flags);
    Put<uint64_t>(&bytes, AT_TIME, header.time_ns);
    return bytes;
}

std::optional<Header> Header_Decode(std::span<const uint8_t> frame, std::string* error) {
    // Must stay first: the memcmp and every Get below rely on the frame having its full length.
    if (frame.size() != HEADER_BYTES) {
        *error = "a header of " + std::to_string(frame.size()) + " bytes (expected " +
                 std::to_string(HEADER_BYTES) + ")";
        return std::nullopt;
    }
    if (std::memcmp(frame.data(), MAGIC, sizeof MAGIC) != 0) {
        *error = "not a Korvex stream header";
        return std::nullopt;
    }
    // The version is checked before any later field is read, since another layout could place
    // those fields elsewhere.
    const auto version = Get<uint16_t>(frame, AT_VERSION);
    if (version != LAYOUT_VERSION) {
        *error = "header layout version " + std::to_string(version) + " (this reader knows " +
                 std::to_string(LAYOUT_VERSION) + ")";
        return std::nullopt;
    }
    const auto kind = Get<uint16_t>(frame, AT_KIND);
    // Checked while still a plain number, so that the switches on MessageKind only meet its three
    // named values.
    if (kind < 1 || kind > 3) {
        *error = "unknown message kind " + std::to_string(kind);
        return std::nullopt;
    }
    Header header;
    header.kind = static_cast<MessageKind>(kind);
    header.session = Get<uint64_t>(frame, AT_SESSION);
    header.sequence = Get<uint64_t>(frame, AT_SEQUENCE);
    header.first_scan = Get<uint64_t>(frame, AT_FIRST_SCAN);
    header.scan_count = Get<uint32_t>(frame, AT_SCAN_COUNT);
    header.unit_id = Get<uint16_t>(frame, AT_UNIT);
    header.positions = Get<uint16_t>(frame, AT_POSITIONS);
    header.trigger_scan = Get<int64_t>(frame, AT_TRIGGER);
    header.flags = Get<uint32_t>(frame, AT_FLAGS);
    header.time_ns = Get<uint64_t>(frame, AT_TIME);
    // Needs all the fields filled in, as the rules compare them with one another.
    if (auto fault = Header_Fault(header)) {
        *error = std::move(*fault);
        return std::nullopt;
    }
    return header;
}

std::string Header_Describe(const Header& header) {
    const std::string sequence = std::to_string(header.sequence);
    const std::string first = std::to_string(header.first_scan);
    if (header.kind == MessageKind::Block) {
        // Wraps only for a header Header_Decode refuses; text either way.
        const uint64_t last = header.first_scan + header.scan_count - 1;
        return "block " + sequence + " (scans " + first + " to " + std::to_string(last) + ")";
    }
    return std::string(Kind_Name(header.kind)) + " at block " + sequence + ", scan " + first;
}

// Transposes while encoding: the outer loop walks scans, the inner one positions. With
// block_length 100, delivered 2 and 2 positions it reads planar[0], [100], [1], [101]. The stride
// is block_length even when fewer scans were delivered, so delivered must not exceed it, nor be
// negative.
std::vector<uint8_t> Codes_Encode(const int16_t* planar, int32_t block_length, int32_t delivered,
                                  int positions) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(delivered) * positions * 2);
    std::size_t at = 0;
    for (int32_t s = 0; s < delivered; ++s) {
        for (int k = 0; k < positions; ++k) {
            const auto code =
                static_cast<uint16_t>(planar[static_cast<std::size_t>(k) * block_length + s]);
            bytes[at++] = static_cast<uint8_t>(code & 0xFF);
            bytes[at++] = static_cast<uint8_t>(code >> 8);
        }
    }
    return bytes;
}

std::optional<std::vector<int16_t>> Codes_Decode(const Header& header,
                                                 std::span<const uint8_t> body,
                                                 std::string* error) {
    // At most 2^32 x 2^16 words: the product fits 64 bits, whatever size_t is.
    const uint64_t words = uint64_t{header.scan_count} * header.positions;
    // The odd size is tested separately because halving would hide it: 401 bytes would pass for
    // 200 words. Halving the size rather than doubling `words` keeps the comparison exact.
    if (body.size() % 2 != 0 || body.size() / 2 != words) {
        *error = "a block of " + std::to_string(body.size()) + " bytes for " +
                 std::to_string(header.scan_count) + " scans of " +
                 std::to_string(header.positions) + " positions";
        return std::nullopt;
    }
    std::vector<int16_t> codes(body.size() / 2);
    if constexpr (std::endian::native == std::endian::little) {
        // The body's bytes are the codes as this host holds them.
        if (!codes.empty()) std::memcpy(codes.data(), body.data(), body.size());
    } else {
        for (std::size_t w = 0; w < codes.size(); ++w) {
            // The two bytes are joined as an int from 0 to 65535, and the cast brings it back to
            // signed: FE FF gives 65534, then -2.
            codes[w] = static_cast<int16_t>(body[2 * w] | (body[2 * w + 1] << 8));
        }
    }
    return codes;
}

// Fills only the member that belongs to the message's kind; the others keep their defaults.
// StreamReader::Take calls this before its tracker sees the header, so a refused message leaves
// the tracker unchanged.
std::optional<Message> Message_Parse(uint16_t topic_unit, std::span<const uint8_t> header_frame,
                                     std::span<const uint8_t> body, std::string* error) {
    Message message;
    auto header = Header_Decode(header_frame, error);
    if (!header) return std::nullopt;
    message.header = *header;
    // The topic and the header both name the unit, and a disagreement refuses the message before
    // its body is read.
    if (header->unit_id != topic_unit) {
        *error = "a header of unit " + std::to_string(header->unit_id) + " on the topic of unit " +
                 std::to_string(topic_unit);
        return std::nullopt;
    }
    switch (header->kind) {
        case MessageKind::Block: {
            auto codes = Codes_Decode(*header, body, error);
            if (!codes) return std::nullopt;
            message.codes = std::move(*codes);
            break;
        }
        case MessageKind::Metadata:
            message.metadata =
                nlohmann::ordered_json::parse(body.begin(), body.end(), nullptr, false);
            if (!message.metadata.is_object()) {
                *error = "metadata that is not a JSON object";
                return std::nullopt;
            }
            break;
        case MessageKind::End:
            if (!body.empty()) {
                *error = "an end message with a body of " + std::to_string(body.size()) + " bytes";
                return std::nullopt;
            }
            break;
    }
    return message;
}

}  // namespace korvex::stream
