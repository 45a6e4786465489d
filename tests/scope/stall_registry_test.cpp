// SPDX-License-Identifier: MIT
// Which of a client's connections give up when it holds too many stalled in
// their request phase: the oldest beyond the bound, of that address alone,
// never one that is not stalled.
#include "stall_registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvex::scope {
namespace {

using Clock = StallRegistry::Clock;
using std::chrono::milliseconds;

const Clock::time_point T0 = Clock::time_point() + std::chrono::hours(1);
const Clock::time_point NOW = T0 + STALL_AFTER * 3;

// Connections of `address` reading since T0 + i ms, i = 0 .. count-1.
std::vector<std::uint64_t> Readings_Add(StallRegistry& registry, const char* address,
                                        std::size_t count, Clock::time_point first = T0) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < count; ++i)
        ids.push_back(registry.Reading_Begin(address, first + milliseconds(static_cast<int>(i))));
    return ids;
}

TEST(StallRegistry, TheOldestBeyondTheBoundYieldTheirAddressAlone) {
    StallRegistry registry;
    const std::size_t extra = 3;
    const auto local = Readings_Add(registry, "127.0.0.1", STALLED_PER_CLIENT_MAX + extra);
    const auto other =
        Readings_Add(registry, "192.0.2.7", STALLED_PER_CLIENT_MAX + extra, T0 - milliseconds(100));
    for (std::size_t i = 0; i < local.size(); ++i) {
        EXPECT_EQ(registry.Reading_Yields(local[i], NOW), i < extra) << "local " << i;
        EXPECT_EQ(registry.Reading_Yields(other[i], NOW), i < extra) << "other " << i;
    }
    // Each newer one gone leaves one fewer to yield; once the client holds
    // no more than its share, none does.
    for (std::size_t ended = 1; ended <= extra; ++ended) {
        registry.Reading_End(local[local.size() - ended]);
        for (std::size_t i = 0; i + ended < local.size(); ++i)
            EXPECT_EQ(registry.Reading_Yields(local[i], NOW), i < extra - ended)
                << ended << " ended, " << i;
    }
    EXPECT_FALSE(registry.Reading_Yields(local.back(), NOW));  // ended: not reading
}

TEST(StallRegistry, ConnectionsNotYetStalledNeitherYieldNorCount) {
    StallRegistry registry;
    const auto stalled = Readings_Add(registry, "127.0.0.1", STALLED_PER_CLIENT_MAX);
    const auto young = Readings_Add(registry, "127.0.0.1", 3 * STALLED_PER_CLIENT_MAX,
                                    NOW - Clock::duration(STALL_AFTER) / 2);
    for (const auto id : stalled) EXPECT_FALSE(registry.Reading_Yields(id, NOW));
    for (const auto id : young) EXPECT_FALSE(registry.Reading_Yields(id, NOW));
    // Once the young ones have read for too long as well, all but the
    // newest STALLED_PER_CLIENT_MAX of them yield, the first ones included.
    const auto later = NOW + STALL_AFTER;
    for (const auto id : stalled) EXPECT_TRUE(registry.Reading_Yields(id, later));
    for (std::size_t i = 0; i < young.size(); ++i)
        EXPECT_EQ(registry.Reading_Yields(young[i], later),
                  i < young.size() - STALLED_PER_CLIENT_MAX)
            << i;
}

TEST(StallRegistry, ConnectionsReadingSinceTheSameMomentYieldInTheOrderTheyBegan) {
    StallRegistry registry;
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < STALLED_PER_CLIENT_MAX + 1; ++i)
        ids.push_back(registry.Reading_Begin("::1", T0));
    EXPECT_TRUE(registry.Reading_Yields(ids.front(), NOW));
    for (std::size_t i = 1; i < ids.size(); ++i)
        EXPECT_FALSE(registry.Reading_Yields(ids[i], NOW)) << i;
}

}  // namespace
}  // namespace korvex::scope
