// SPDX-License-Identifier: MIT
// Interfaces_Enumerate over the SetupAPI doubles: the member order, the
// limit, the two-call detail protocol and paths of any length.
#include <vector>

#include "doubles_fixture.h"
#include "platform/platform.h"

namespace korvex::testing {
namespace {

using platform::InterfaceEntry;
using platform::Interfaces_Enumerate;

using Enumeration = DoublesTest;

std::vector<std::u16string> Names(const std::vector<InterfaceEntry>& entries) {
    std::vector<std::u16string> names;
    for (const InterfaceEntry& entry : entries) {
        EXPECT_TRUE(entry.name_ok);
        names.push_back(entry.name);
    }
    return names;
}

TEST_F(Enumeration, ListsThePresentUnitsInMemberOrderWithTheirPaths) {
    const std::vector<int> units = Units_Add({0, 1, 2, 3});
    doubles::Unit_Path_Set(2, u"\\\\?\\usb#other#{051e6ace-7131-4f55-ae16-e3797acfbf0d}");
    doubles::Unit_Unplug(1);
    EXPECT_EQ(Names(Interfaces_Enumerate(20)),
              (std::vector<std::u16string>{doubles::Unit_Path(0), doubles::Unit_Path(2),
                                           doubles::Unit_Path(3)}));
    // One set, released; per interface one size call, then one with the buffer.
    const doubles::Counts counts = doubles::Counts_Get();
    EXPECT_EQ(counts.sets_made, 1);
    EXPECT_EQ(counts.size_calls, 3);
    EXPECT_EQ(counts.detail_calls, 3);
}

TEST_F(Enumeration, LooksNoFurtherThanTheLimit) {
    Units_Add({0, 1, 2, 3, 4});
    EXPECT_EQ(Interfaces_Enumerate(2).size(), 2u);
    EXPECT_EQ(doubles::Counts_Get().detail_calls, 2);
    EXPECT_TRUE(Interfaces_Enumerate(0).empty());
}

TEST_F(Enumeration, NothingPresentOrNoSetGivesAnEmptyList) {
    EXPECT_TRUE(Interfaces_Enumerate(20).empty());
    EXPECT_EQ(doubles::Counts_Get().sets_made, 1);

    Units_Add({0});
    doubles::Class_Set_Fail(true);
    EXPECT_TRUE(Interfaces_Enumerate(20).empty());
    EXPECT_EQ(doubles::Counts_Get().sets_made, 1);  // an invalid set is not destroyed
}

TEST_F(Enumeration, PathsOfAnyLengthComeWhole) {
    // The 260-character limit is the core's: the backend hands on what
    // SetupAPI gives, so that the core can tell a path that is too long.
    for (std::size_t length : {40u, 259u, 260u, 261u, 262u, 1000u}) {
        doubles::Reset();
        const int unit = doubles::Unit_Add(0);
        doubles::Unit_Path_Set(unit, Path_Of_Length(length, 'a'));
        const std::vector<InterfaceEntry> entries = Interfaces_Enumerate(20);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries[0].name_ok) << length;
        EXPECT_EQ(entries[0].name, Path_Of_Length(length, 'a')) << length;
        for (const std::string& violation : doubles::Violations()) ADD_FAILURE() << violation;
    }
}

TEST_F(Enumeration, AnUnreadablePathIsCountedWithoutAName) {
    for (doubles::PathFault fault :
         {doubles::PathFault::SIZE_CALL_SUCCEEDS, doubles::PathFault::SIZE_CALL_OTHER_ERROR,
          doubles::PathFault::DETAIL_CALL_FAILS}) {
        doubles::Reset();
        Units_Add({0, 1, 2});
        doubles::Unit_Path_Fault_Set(1, fault);
        const std::vector<InterfaceEntry> entries = Interfaces_Enumerate(20);
        ASSERT_EQ(entries.size(), 3u) << static_cast<int>(fault);
        EXPECT_FALSE(entries[1].name_ok) << static_cast<int>(fault);
        EXPECT_TRUE(entries[1].name.empty());
        EXPECT_TRUE(entries[0].name_ok && entries[2].name_ok);
        EXPECT_EQ(entries[2].name, doubles::Unit_Path(2));
        const doubles::Counts counts = doubles::Counts_Get();
        EXPECT_EQ(counts.sets_destroyed, counts.sets_made);
        for (const std::string& violation : doubles::Violations()) ADD_FAILURE() << violation;
    }
}

}  // namespace
}  // namespace korvex::testing
