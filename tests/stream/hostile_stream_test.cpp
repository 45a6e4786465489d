// SPDX-License-Identifier: MIT
// Hostile and unlucky messages, through the reader into a recording as
// record takes them: each case a stream with something wrong in it, and
// what the recording must hold then: which scans as its rows (each a
// published row, once, where the metadata places it), which gaps, and how
// many messages were refused as contradicting the stream or unreadable.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "recording_check.h"
#include "subscriber.h"

namespace korvex::stream {
namespace {

using stream_check::Code;
using stream_check::Place;
using stream_check::Recording;

constexpr uint64_t kSession = 7;

// One message as a publisher, honest or not, sends it.
struct Sent {
    Header header;
    std::optional<uint64_t> body_scans;  // a block body of this many scans, not scan_count
    std::string end_body;

    Sent& Positions(uint16_t p) {
        header.positions = p;
        return *this;
    }
    Sent& Trigger(int64_t scan) {
        header.trigger_scan = scan;
        return *this;
    }
    Sent& Body_Scans(uint64_t scans) {
        body_scans = scans;
        return *this;
    }
    Sent& End_Body(std::string text) {
        end_body = std::move(text);
        return *this;
    }

    std::vector<std::vector<uint8_t>> Frames() const {
        const std::string topic = Topic_Of(header.unit_id);
        std::vector<uint8_t> body(end_body.begin(), end_body.end());
        if (header.kind == MessageKind::Metadata) {
            nlohmann::json channels = nlohmann::json::array(), ranges = nlohmann::json::array();
            for (int k = 0; k < header.positions; ++k) {
                channels.push_back(k);
                ranges.push_back(0);
            }
            const std::string text =
                nlohmann::json{{"channels", channels}, {"ranges", ranges}}.dump();
            body.assign(text.begin(), text.end());
        } else if (header.kind == MessageKind::Block) {
            for (uint64_t s = 0; s < body_scans.value_or(header.scan_count); ++s) {
                for (int k = 0; k < header.positions; ++k) {
                    const auto code =
                        static_cast<uint16_t>(Code(header.session, header.first_scan + s, k));
                    body.push_back(static_cast<uint8_t>(code & 0xFF));
                    body.push_back(static_cast<uint8_t>(code >> 8));
                }
            }
        }
        return {std::vector<uint8_t>(topic.begin(), topic.end()), Header_Encode(header), body};
    }
};

Sent Message(MessageKind kind, uint64_t sequence, uint64_t first_scan, uint32_t scans,
             uint64_t session) {
    Sent sent;
    sent.header.kind = kind;
    sent.header.session = session;
    sent.header.sequence = sequence;
    sent.header.first_scan = first_scan;
    sent.header.scan_count = scans;
    sent.header.positions = 2;
    return sent;
}
Sent Meta(uint64_t sequence, uint64_t first, uint64_t session = kSession) {
    return Message(MessageKind::Metadata, sequence, first, 0, session);
}
Sent Block(uint64_t sequence, uint64_t first, uint32_t scans, uint64_t session = kSession) {
    return Message(MessageKind::Block, sequence, first, scans, session);
}
Sent End(uint64_t sequence, uint64_t first, uint64_t session = kSession) {
    return Message(MessageKind::End, sequence, first, 0, session);
}

struct Rows {  // scans first .. first + count - 1 of a stream, in the file in turn
    uint64_t session;
    uint64_t first;
    uint64_t count;
};
struct GapSeen {
    uint64_t session;
    uint64_t first_scan;
    std::optional<uint64_t> scans;
    const char* cause;
};
struct Case {
    const char* what;
    std::vector<Sent> messages;
    std::vector<Rows> rows;
    std::vector<GapSeen> gaps;
    int refused = 0;          // contradicting the stream or the file
    uint64_t unreadable = 0;  // refused by the parser
    int64_t trigger_row = -1;
    bool ended = false;  // the recording could not go on
};

std::vector<Sent> Start(std::vector<Sent> rest) {
    std::vector<Sent> messages = {Meta(0, 0), Block(0, 0, 10)};
    messages.insert(messages.end(), rest.begin(), rest.end());
    return messages;
}

constexpr uint64_t kWrapped = std::numeric_limits<uint64_t>::max() - 14;  // "-15"

const Case kCases[] = {
    {"a block of fewer positions than the metadata is refused; the real one after it is written",
     Start({Block(1, 10, 5).Positions(1), Block(1, 10, 5), End(2, 15)}),
     {{kSession, 0, 15}},
     {},
     1},
    {"a block of more positions than the metadata is refused",
     Start({Block(1, 10, 5).Positions(3), Block(1, 10, 5)}),
     {{kSession, 0, 15}},
     {},
     1},
    {"a block overlapping the scans written is refused; the new scans it claimed are a gap",
     Start({Block(1, 5, 10), Block(2, 20, 5), End(3, 25)}),
     {{kSession, 0, 10}, {kSession, 20, 5}},
     {{kSession, 10, 10, "lost"}},
     1},
    {"a block entirely in the past is refused, the real one after it written",
     Start({Block(1, 10, 10), Block(2, 5, 5), Block(2, 20, 5), End(3, 25)}),
     {{kSession, 0, 25}},
     {},
     1},
    {"a block sent again is passed over, not written twice",
     Start({Block(0, 0, 10), Block(1, 10, 5)}),
     {{kSession, 0, 15}},
     {},
     0},
    {"a first scan that wraps is unreadable: no gap of 1.8e19 scans, no negative count",
     Start({Block(1, kWrapped, 30), Block(1, 10, 5)}),
     {{kSession, 0, 15}},
     {},
     0,
     1},
    {"a block that runs past the scan limit is unreadable",
     Start({Block(1, SCAN_LIMIT - 5, 10), Block(1, 10, 5)}),
     {{kSession, 0, 15}},
     {},
     0,
     1},
    {"a jump with no block missing is refused",
     Start({Block(1, 10 + (uint64_t{1} << 40), 5), Block(1, 10, 5)}),
     {{kSession, 0, 15}},
     {},
     1},
    {"a jump further than the blocks missing could hold is refused, for metadata too",
     Start({Block(2, 10 + (uint64_t{1} << 33), 5), Meta(2, uint64_t{1} << 40), Block(1, 10, 5)}),
     {{kSession, 0, 15}},
     {},
     2},
    {"a jump the blocks missing can hold is a gap",
     Start({Block(3, 40, 10), End(4, 50)}),
     {{kSession, 0, 10}, {kSession, 40, 10}},
     {{kSession, 10, 30, "lost"}}},
    {"a huge scan count on a short body is unreadable",
     Start({Block(1, 10, 0xFFFFFFFFu).Body_Scans(5), Block(1, 10, 5)}),
     {{kSession, 0, 15}},
     {},
     0,
     1},
    {"a block of no scans is unreadable",
     Start({Block(1, 10, 0), Block(1, 10, 5)}),
     {{kSession, 0, 15}},
     {},
     0,
     1},
    {"more blocks before a block than scans is unreadable",
     Start({Block(70, 60, 5), Block(1, 10, 5)}),
     {{kSession, 0, 15}},
     {},
     0,
     1},
    {"a triggering scan near the limit of its type is unreadable",
     Start({Block(1, 10, 5).Trigger(std::numeric_limits<int64_t>::max()), Block(1, 10, 5)}),
     {{kSession, 0, 15}},
     {},
     0,
     1},
    {"a triggering scan outside its block, or below -1, is unreadable",
     Start({Block(1, 10, 5).Trigger(9), Block(1, 10, 5).Trigger(-2), Block(1, 10, 5)}),
     {{kSession, 0, 15}},
     {},
     0,
     2},
    {"a triggering scan in its block marks its row, joined late",
     {Meta(3, 100), Block(3, 100, 10), Block(4, 110, 10).Trigger(112)},
     {{kSession, 100, 20}},
     {},
     0,
     0,
     12},
    {"a metadata message back in the stream is refused, and the blocks after it with it",
     Start({Meta(1, 5), Block(1, 5, 5), Block(1, 10, 5)}),
     {{kSession, 0, 15}},
     {},
     2},
    {"an end message with a body is unreadable",
     Start({End(1, 10).End_Body("x"), End(1, 10)}),
     {{kSession, 0, 10}},
     {},
     0,
     1},
    {"a stream met again after another resumes where it stood, never before",
     {Meta(0, 0), Block(0, 0, 10), Meta(0, 0, 8), Block(0, 0, 5, 8), Meta(0, 0), Block(0, 0, 10),
      Meta(1, 10), Block(1, 10, 5)},
     {{kSession, 0, 10}, {8, 0, 5}, {kSession, 10, 5}},
     {{kSession, 10, std::nullopt, "restart"},
      {8, 0, 0, "restart"},
      {8, 5, std::nullopt, "restart"},
      {kSession, 10, 0, "restart"}},
     1},
    {"a stream that ended takes nothing more: what it sends after its end is not placed",
     {Meta(0, 0), Block(0, 0, 10), End(0, 0, 8), Block(0, 0, 1, 8), Meta(1, 1, 8),
      Block(1, 1, 1, 8)},
     {{kSession, 0, 10}},
     {{kSession, 10, std::nullopt, "restart"}, {8, 0, 0, "restart"}}},
    {"metadata of other positions ends the recording",
     Start({Meta(1, 10).Positions(3), Block(1, 10, 5).Positions(3)}),
     {{kSession, 0, 10}},
     {},
     0,
     0,
     -1,
     true},
};

void Check_Rows(const Case& c, const Recording& recording) {
    std::vector<Place> expected;
    for (const auto& r : c.rows) {
        for (uint64_t s = 0; s < r.count; ++s) {
            expected.push_back({Session_Text(r.session), r.first + s});
        }
    }
    const auto& rows = recording.Rows();
    ASSERT_EQ(rows.size(), expected.size());
    std::vector<std::optional<Place>> places;
    ASSERT_TRUE(stream_check::Places_Read(recording.Metadata(), rows.size(),
                                          Session_Text(*recording.First_Session()), &places));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        EXPECT_EQ(places[r], expected[r]);  // the metadata puts the row where it belongs
        const uint64_t session = std::stoull(expected[r].session, nullptr, 16);
        ASSERT_EQ(rows[r].size(), 2u);
        for (int k = 0; k < 2; ++k) EXPECT_EQ(rows[r][k], Code(session, expected[r].scan, k));
    }
}

TEST(HostileStream, RecordingHoldsOnlyPublishedRowsOnceInTheirPlaces) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Recording recording;
        bool going = true;
        for (const auto& sent : c.messages) {
            const auto frames = sent.Frames();
            const std::vector<std::span<const uint8_t>> spans(frames.begin(), frames.end());
            going = going && recording.Take(spans);
        }
        ASSERT_TRUE(recording.Opened());
        EXPECT_EQ(!going, c.ended);
        EXPECT_EQ(recording.Refused(), c.refused);
        EXPECT_EQ(recording.Unreadable(), c.unreadable);
        Check_Rows(c, recording);
        const auto metadata = recording.Metadata();
        nlohmann::json gaps = nlohmann::json::array();
        uint64_t lost = 0;
        for (const auto& g : c.gaps) {
            gaps.push_back({Session_Text(g.session), g.first_scan,
                            g.scans ? nlohmann::json(*g.scans) : nlohmann::json(), g.cause});
            lost += g.scans.value_or(0);
        }
        nlohmann::json got = nlohmann::json::array();
        for (const auto& g : metadata["gaps"]) {
            got.push_back({g["session"], g["first_scan"], g["scans"], g["cause"]});
        }
        EXPECT_EQ(got, gaps);
        EXPECT_EQ(metadata["scans_lost"], lost);
        EXPECT_EQ(recording.Trigger_Index(), c.trigger_row);
        EXPECT_EQ(metadata["trigger_index"],
                  c.trigger_row < 0 ? nlohmann::json() : nlohmann::json(c.trigger_row));
    }
}

// The sink's own check, for a block that reaches it unlike the file (the
// reader refuses such blocks first): not written, its scans kept as a gap so
// that the rows after it keep their places.
TEST(HostileStream, SinkRefusesABlockUnlikeTheFile) {
    recording::RecordingMetadata metadata;
    tool::RecordingLayout layout;
    layout.column_names = {"a", "b"};
    stream_check::CapturedRows writer(layout, &metadata);
    tool::RecordingSink sink(2, &writer, &metadata);
    auto block = [](uint64_t first, uint16_t positions, std::size_t codes) {
        Event event;
        event.kind = Event::Kind::Block;
        event.header = Block(0, first, 2).header;
        event.header.positions = positions;
        event.codes.assign(codes, 1);
        return event;
    };
    std::string reason;
    EXPECT_EQ(sink.Take(block(0, 3, 6), &reason), tool::RecordingSink::Outcome::Refused);
    EXPECT_NE(reason.find("3 positions"), std::string::npos) << reason;
    EXPECT_EQ(sink.Take(block(2, 2, 6), &reason), tool::RecordingSink::Outcome::Refused);
    EXPECT_EQ(sink.Take(block(4, 2, 4), &reason), tool::RecordingSink::Outcome::Taken);
    EXPECT_EQ(writer.rows.size(), 2u);
    std::vector<std::optional<Place>> places;
    ASSERT_TRUE(stream_check::Places_Read(nlohmann::json::parse(recording::Metadata_Json(metadata)),
                                          2, Session_Text(kSession), &places));
    EXPECT_EQ(places, (std::vector<std::optional<Place>>{Place{Session_Text(kSession), 4},
                                                         Place{Session_Text(kSession), 5}}));
    EXPECT_EQ(sink.Scans_Lost(), 4u);

    Event metadata_event;
    metadata_event.kind = Event::Kind::Metadata;
    metadata_event.header = Meta(1, 6).Positions(3).header;
    EXPECT_EQ(sink.Take(metadata_event, &reason), tool::RecordingSink::Outcome::Ended);
}

}  // namespace
}  // namespace korvex::stream
