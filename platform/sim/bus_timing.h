/* SPDX-License-Identifier: MIT */
// The timing of the simulated bus, shared by all units: every transfer takes
// a latency plus its bytes at a bandwidth, so that polling behaves as against
// a real link instead of spinning. Either value 0 means none.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace korvex::sim {

// A high-speed link: 125 us per transfer (one microframe), 40 MB/s.
inline constexpr std::uint32_t BUS_LATENCY_US_DEFAULT = 125;
inline constexpr std::uint32_t BUS_BYTES_PER_SECOND_DEFAULT = 40000000;

class BusTiming {
public:
    void Set(std::uint32_t latency_us, std::uint32_t bytes_per_second) {
        latency_us_.store(latency_us);
        bytes_per_second_.store(bytes_per_second);
    }
    void Defaults_Set() { Set(BUS_LATENCY_US_DEFAULT, BUS_BYTES_PER_SECOND_DEFAULT); }

    // How long a transfer of `bytes` takes.
    std::chrono::nanoseconds Duration(std::size_t bytes) const;

    // The most bytes a transfer moves within `budget`.
    std::size_t Bytes_Within(std::chrono::nanoseconds budget) const;

private:
    std::atomic<std::uint32_t> latency_us_{BUS_LATENCY_US_DEFAULT};
    std::atomic<std::uint32_t> bytes_per_second_{BUS_BYTES_PER_SECOND_DEFAULT};
};

}  // namespace korvex::sim
