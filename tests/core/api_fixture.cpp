// SPDX-License-Identifier: MIT
#include "api_fixture.h"

#include <thread>

#include "core/fault_hooks/resource_fault_countdown.h"

namespace korvex::testing {

// Starts each test on a freshly reset simulator, and supplies the steps that the tests share. A
// test builds a settings record, waits with one of the polling helpers, then copies scans out and
// checks them against the counter signal. Both waits read the status every 2 ms until it matches
// or the time limit passes, so a failed status read only delays them. Fetched data moves from one
// flat planar buffer into one vector per list position, the layout that the counter check expects.
void ApiTest::SetUp() { KorvexSim_Reset(); }

void ApiTest::TearDown() {
    // Goes through IDs 0 to 15 whatever the test opened, so no test has to close its own units,
    // even when a failed assertion ends it early.
    for (std::uint16_t id = 0; id < 16; ++id) Korvex_Device_Close(id);
    Resource_Fault_Arm(0);
    KorvexSim_Reset();
}

SamplingSettings Settings_Make(std::initializer_list<std::pair<int, int>> positions, int mode,
                               int interval_us, int pretrigger, int samples) {
    SamplingSettings s{};
    // The order of the list is the order of the positions: {{3, 1}, {0, 2}} gives channel_count 2,
    // channel 3 in range 1 at position 0, and channel 0 in range 2 at position 1. The list must
    // fit the record's arrays.
    s.channel_count = static_cast<std::int8_t>(positions.size());
    int k = 0;
    for (const auto& [channel, range] : positions) {
        s.channel[k] = static_cast<std::int8_t>(channel);
        s.range[k] = static_cast<std::int8_t>(range);
        ++k;
    }
    s.trigger_mode = static_cast<std::int8_t>(mode);
    s.trigger_level = 2048;
    s.trigger_channel = 0;
    s.clock_source = 0;
    s.interval_us = interval_us;
    s.pretrigger_count = pretrigger;
    s.sample_count = samples;
    return s;
}

bool State_Wait(std::int16_t unit, std::uint8_t state, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        // The loop body runs before the clock is checked, so the status is read at least once even
        // with a limit of zero.
        std::uint8_t s = 0xFF, overflow = 0;
        std::int32_t count = 0;
        if (Korvex_Status_Read(unit, &s, &overflow, &count) == KORVEX_STATUS_OK && s == state)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

SamplingSettings Ticked_Settings(int positions, int mode, int pretrigger, int samples) {
    // The empty list leaves every range at 0 from the value initialization; the count, channels
    // and clock fields are then overwritten here.
    SamplingSettings s = Settings_Make({}, mode, 0, pretrigger, samples);
    s.channel_count = static_cast<std::int8_t>(positions);
    for (int k = 0; k < positions; ++k) s.channel[k] = static_cast<std::int8_t>(k);
    s.clock_source = 1;
    s.interval_us = 1000;
    return s;
}

std::int32_t Ready_Count(std::int16_t unit) {
    std::uint8_t state = 0, overflow = 0;
    std::int32_t count = -1;
    if (Korvex_Status_Read(unit, &state, &overflow, &count) != KORVEX_STATUS_OK) return -1;
    return count;
}

bool Ready_Wait(std::int16_t unit, std::int32_t scans, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Only an exact match ends the wait early. A count that has already passed `scans` keeps it
    // polling until the limit, so ask for a number at which the count will rest. The -1 of a
    // failed read matches no real count.
    while (Ready_Count(unit) != scans) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void Expect_Counter_Scans(const std::vector<std::vector<std::int16_t>>& scans,
                          std::int64_t first_scan) {
    const int positions = static_cast<int>(scans.size());
    // Needs at least one position, and equally many scans in each. Codes wrap at 4096: with 2
    // positions, scan 2048 is expected to give 0 and 1. A mismatch leaves this helper but not the
    // calling test.
    for (std::size_t i = 0; i < scans[0].size(); ++i)
        for (int k = 0; k < positions; ++k)
            ASSERT_EQ(scans[k][i],
                      Counter_Code(first_scan + static_cast<std::int64_t>(i), positions, k))
                << "scan " << i << " position " << k;
}

std::vector<std::vector<std::int16_t>> Fetch(std::int16_t unit, int positions,
                                             std::int32_t max_scans, std::uint16_t* status) {
    // Position k starts at k * max_scans however few scans arrive: with max_scans 100 and 30
    // returned, position 2 is elements 200 to 229. The fill of -7 is no valid code, so an
    // unwritten element stands out.
    std::vector<std::int16_t> planar(static_cast<std::size_t>(positions) * max_scans, -7);
    std::int32_t count = max_scans;
    const std::uint16_t result = Korvex_Memory_Read(unit, planar.data(), &count);
    if (status != nullptr) *status = result;
    std::vector<std::vector<std::int16_t>> out(positions);
    // A failed read still returns one vector per position, all empty, so callers can index the
    // result.
    if (result != KORVEX_STATUS_OK) return out;
    for (int k = 0; k < positions; ++k)
        out[k].assign(planar.begin() + static_cast<std::ptrdiff_t>(k) * max_scans,
                      planar.begin() + static_cast<std::ptrdiff_t>(k) * max_scans + count);
    return out;
}

}  // namespace korvex::testing
