// SPDX-License-Identifier: MIT
#include "doubles_fixture.h"

#include "korvex.h"

namespace korvex::testing {

// Brackets each test with a reset of the doubles, and before the last reset closes units and turns
// leaks and broken call rules into test failures.
void DoublesTest::SetUp() { doubles::Reset(); }

void DoublesTest::TearDown() {
    // Closing comes first, because a unit the test left open would otherwise count as a leak
    // below.
    for (std::uint16_t id = 0; id < 16; ++id) Korvex_Device_Close(id);
    const doubles::Counts counts = doubles::Counts_Get();
    EXPECT_EQ(counts.sets_destroyed, counts.sets_made) << "device information sets left";
    EXPECT_EQ(counts.files_closed, counts.files_opened) << "device files left open";
    EXPECT_EQ(counts.usb_freed, counts.usb_made) << "WinUSB handles left";
    for (const std::string& violation : doubles::Violations()) ADD_FAILURE() << violation;
    doubles::Reset();
}

std::vector<int> DoublesTest::Units_Add(std::initializer_list<std::uint8_t> ids) {
    std::vector<int> units;
    for (std::uint8_t id : ids) units.push_back(doubles::Unit_Add(id));
    return units;
}

std::u16string Path_Of_Length(std::size_t length, char tag) {
    std::u16string path = u"\\\\?\\usb#vid_1c3d&pid_0a15#";
    path += static_cast<char16_t>(tag);
    // The prefix has 26 characters, so a length under 27 would cut off the tag.
    path.resize(length, u'x');
    return path;
}

}  // namespace korvex::testing
