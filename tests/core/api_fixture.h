/* SPDX-License-Identifier: MIT */
// Fixture for tests through the exported functions against simulated units:
// each test starts from the default setup (two units, IDs 0 and 1) and ends
// with every unit closed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

#include "korvex.h"
#include "korvex_sim.h"

namespace korvex::testing {

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// A record for list positions given as {channel, range}.
SamplingSettings Settings_Make(std::initializer_list<std::pair<int, int>> positions, int mode,
                               int interval_us, int pretrigger, int samples);

// Polls the status until `state` is reported or the time runs out.
bool State_Wait(std::int16_t unit, std::uint8_t state,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// One fetch of up to `max_scans`; returns planar codes [position][scan].
std::vector<std::vector<std::int16_t>> Fetch(std::int16_t unit, int positions,
                                             std::int32_t max_scans,
                                             std::uint16_t* status = nullptr);

// The code the counter signal gives list position k of scan s.
inline std::int16_t Counter_Code(std::int64_t scan, int positions, int k) {
    return static_cast<std::int16_t>((scan * positions + k) % 4096);
}

// Input channels 0..positions-1 in range 0 on the external clock: scans come
// only from KorvexSim_Unit_Clock_Tick, so a test knows every scan's number.
SamplingSettings Ticked_Settings(int positions, int mode, int pretrigger, int samples);

// The count of scans ready that the status read reports; -1 if it fails.
std::int32_t Ready_Count(std::int16_t unit);

// Polls until the status read reports `scans` ready or the time runs out.
bool Ready_Wait(std::int16_t unit, std::int32_t scans,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// Every fetched scan i is the counter signal's scan first_scan + i, each
// list position in its place: neither shifted, nor missing, nor repeated.
void Expect_Counter_Scans(const std::vector<std::vector<std::int16_t>>& scans,
                          std::int64_t first_scan);

}  // namespace korvex::testing
