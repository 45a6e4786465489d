/* SPDX-License-Identifier: MIT */
// Which of one client's connections give up when it holds too many stalled
// in their request phase. A connection is reading from its request's first
// byte until its response begins; one reading for longer than STALL_AFTER is
// stalled (a request sent whole, as a browser sends it, never is). Of one
// address's stalled connections the newest STALLED_PER_CLIENT_MAX go on and
// the older ones yield: a client cannot hold more than that many threads
// with requests it does not finish, and its quick requests (the page's own
// come from the same address as anyone else on this machine) are never
// refused for them. Safe to use from every connection's thread at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace korvex::scope {

inline constexpr auto STALL_AFTER = std::chrono::seconds(1);
inline constexpr std::size_t STALLED_PER_CLIENT_MAX = 8;

class StallRegistry {
public:
    using Clock = std::chrono::steady_clock;

    // A connection of `address` (the client's numeric address) reading
    // since `since`. Returns its id for the two calls below.
    std::uint64_t Reading_Begin(const std::string& address, Clock::time_point since);
    // The connection no longer reads (its response began, or it closed).
    void Reading_End(std::uint64_t id);
    // True when the connection should give up: stalled at `now`, and its
    // address holds STALLED_PER_CLIENT_MAX stalled connections newer than it
    // (later `since`, or the same one and registered later). False for an
    // id not reading.
    bool Reading_Yields(std::uint64_t id, Clock::time_point now) const;

private:
    struct Reading {
        std::uint64_t id;
        std::string address;
        Clock::time_point since;
    };

    mutable std::mutex mutex_;
    std::vector<Reading> readings_;  // a few dozen at most: one per server thread
    std::uint64_t next_id_ = 0;
};

}  // namespace korvex::scope
