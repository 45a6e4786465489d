// SPDX-License-Identifier: MIT
// Four units on one shared clock and trigger line through the library, the
// line driven from another thread while every unit's worker reads it: each
// unit's triggering scan is the line's same edge, at the same place in its
// first fetch.
#include <chrono>
#include <thread>

#include "api_fixture.h"

namespace korvex::testing {
namespace {

class SharedLineTest : public ApiTest {};

TEST_F(SharedLineTest, EveryUnitTriggersOnTheSameEdgeWhileTheLineRuns) {
    constexpr int UNITS = 4, POSITIONS = 2, PRETRIGGER = 10, TRIGGER_EDGE = 40, ROWS = 200;
    KorvexSim_Units_Remove_All();
    for (int id = 0; id < UNITS; ++id) {
        ASSERT_EQ(KorvexSim_Unit_Add(static_cast<uint8_t>(id)), id);
        KorvexSim_Unit_Counter_Set(id, 1);
        ASSERT_EQ(KorvexSim_Unit_Line_Set(id, 1), 0);
    }
    ASSERT_EQ(KorvexSim_Line_Trigger_Train(1, TRIGGER_EDGE, 0, 1), 0);
    SamplingSettings settings = Ticked_Settings(POSITIONS, TRIGGER_EXTERNAL, PRETRIGGER, 4000);
    for (int16_t id = 0; id < UNITS; ++id) {
        ASSERT_EQ(Korvex_Device_Open(id), KORVEX_STATUS_OK);
        ASSERT_EQ(Korvex_Sample_Start(id, &settings), KORVEX_STATUS_OK);
    }
    std::thread clock([] { KorvexSim_Line_Clock_Rate_Set(1, 5000.0); });
    clock.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int16_t id = 0; id < UNITS; ++id) {
        while (Ready_Count(id) < ROWS && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GE(Ready_Count(id), ROWS) << "unit " << id;
        Expect_Counter_Scans(Fetch(id, POSITIONS, ROWS), TRIGGER_EDGE - PRETRIGGER);
    }
    EXPECT_GE(KorvexSim_Line_Edges(1), TRIGGER_EDGE + ROWS - PRETRIGGER);
}

}  // namespace
}  // namespace korvex::testing
