// SPDX-License-Identifier: MIT
#include "platform/sim/bus_timing.h"

#include <limits>

namespace korvex::sim {

std::chrono::nanoseconds BusTiming::Duration(std::size_t bytes) const {
    const std::uint64_t latency_ns = std::uint64_t{latency_us_.load()} * 1000;
    const std::uint64_t rate = bytes_per_second_.load();
    const std::uint64_t moving_ns = rate == 0 ? 0 : std::uint64_t{bytes} * 1000000000ull / rate;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(latency_ns + moving_ns));
}

std::size_t BusTiming::Bytes_Within(std::chrono::nanoseconds budget) const {
    const auto latency = std::chrono::nanoseconds(std::int64_t{latency_us_.load()} * 1000);
    if (budget <= latency) return 0;
    const std::uint64_t rate = bytes_per_second_.load();
    if (rate == 0) return std::numeric_limits<std::size_t>::max();
    const auto left_ns = static_cast<std::uint64_t>((budget - latency).count());
    return static_cast<std::size_t>(left_ns / 1000 * rate / 1000000);
}

}  // namespace korvex::sim
