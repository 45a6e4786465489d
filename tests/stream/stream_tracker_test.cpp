// SPDX-License-Identifier: MIT
// The tracker against the shared table of cases, which the Python
// subscriber passes too.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "stream_tracker.h"

namespace korvex::stream {
namespace {

// Each case of the shared table runs its messages in order through one fresh UnitTracker, and
// every verdict, its action and its gaps together, must equal the entry expected at the same
// index. The table is JSON read from the path KORVEX_TRACKER_CASES. Names are turned into message
// kinds on the way in, and actions and gaps into JSON on the way out, so that both sides compare
// as JSON values. A kind name other than block or metadata is taken as End.
MessageKind Kind_Of(const std::string& name) {
    if (name == "block") return MessageKind::Block;
    if (name == "metadata") return MessageKind::Metadata;
    return MessageKind::End;
}

const char* Action_Name(UnitTracker::Action action) {
    switch (action) {
        case UnitTracker::Action::Skip: return "skip";
        case UnitTracker::Action::Metadata: return "metadata";
        case UnitTracker::Action::Block: return "block";
        case UnitTracker::Action::End: return "end";
        case UnitTracker::Action::Refuse: return "refuse";
    }
    return "?";
}

// The order session, first scan, scans, cause is the table's. A gap of unknown length has no scans
// and is written as null.
nlohmann::json Gap_Row(const Gap& gap) {
    return {gap.session, gap.first_scan, gap.scans ? nlohmann::json(*gap.scans) : nullptr,
            gap.cause == GapCause::Restart ? "restart" : "lost"};
}

TEST(UnitTracker, SharedCases) {
    std::ifstream file(KORVEX_TRACKER_CASES);
    ASSERT_TRUE(file) << KORVEX_TRACKER_CASES;
    const auto table = nlohmann::json::parse(file);
    // With an empty table the loop would not run and the test would pass having checked nothing.
    ASSERT_FALSE(table["cases"].empty());
    for (const auto& item : table["cases"]) {
        SCOPED_TRACE(item["name"].get<std::string>());
        UnitTracker tracker;
        const auto& messages = item["messages"];
        ASSERT_EQ(messages.size(), item["expect"].size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const auto& m = messages[i];
            Header header;
            header.kind = Kind_Of(m[0]);
            header.session = m[1];
            header.sequence = m[2];
            header.first_scan = m[3];
            header.scan_count = m[4];
            header.unit_id = 3;
            header.positions = 2;
            const auto verdict = tracker.Take(header);
            nlohmann::json gaps = nlohmann::json::array();
            for (const auto& gap : verdict.gaps) {
                EXPECT_EQ(gap.unit_id, 3);
                gaps.push_back(Gap_Row(gap));
            }
            // The list starts with a plain string, so nlohmann::json makes it an array, not an
            // object.
            const nlohmann::json got = {Action_Name(verdict.action), gaps};
            EXPECT_EQ(got, item["expect"][i]) << "message " << i;
        }
    }
}

}  // namespace
}  // namespace korvex::stream
