// SPDX-License-Identifier: MIT
// The fault countdown: one whole scenario through the exports (open, digital
// output and input, a single conversion, a software-triggered acquisition
// with status polls and fetches, stop, release, close, and a reopen with one
// conversion), run first without a fault to count the unit's requests, then
// once for every request k and fault kind with that fault armed on the k-th
// request. Whatever fails, every call must answer a status from its
// documented list, every reply that is taken must be the reply of its own
// exchange, every delivered scan must be a real scan, whole and in order
// (gaps only where the overflow flag reports a loss), nothing may hang, and
// the reopen must work.
//
// Each fault kind is its own test (ctest runs them in parallel); k runs
// over every request of the scenario, or, for a fault aimed at one command,
// over every request with that command. The worker's polls make the count
// vary a little from run to run, so a k near the end may hit a poll in one
// run and a fetch's neighbour in another: every request kind is still
// reached.
//
// The late replies come after the IN pipe reset that follows their read's
// timeout, each later than the one before: the next exchange, whatever its
// kind, must not take them. Three list positions, so that a reply taken as
// sample words (a status reply is two) would shift every later scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "core/command_bytes.h"

namespace korvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t PIO_INPUT = 0x5A;
constexpr std::uint8_t SINGLE_CHANNEL = 5;  // not in the scan list
constexpr std::uint16_t SINGLE_WORD = 0x2468;
constexpr int POSITIONS = 3;
constexpr int PRETRIGGER = 3;
constexpr int SAMPLES = 30;

struct FaultKind {
    const char* name;
    int kind;
    std::uint32_t param;
    int command = -1;  // the command byte the fault hits; -1: any
    friend void PrintTo(const FaultKind& f, std::ostream* out) { *out << f.name; }
};

const FaultKind KINDS[] = {
    {"WriteFails", KORVEX_SIM_FAULT_WRITE_FAIL, 0},
    {"ReadFails", KORVEX_SIM_FAULT_READ_FAIL, 0},
    {"ShortReply0", KORVEX_SIM_FAULT_SHORT, 0},
    {"ShortReply1", KORVEX_SIM_FAULT_SHORT, 1},
    {"ShortReply3", KORVEX_SIM_FAULT_SHORT, 3},
    {"ShortReply6", KORVEX_SIM_FAULT_SHORT, 6},
    {"LateWithinTimeout", KORVEX_SIM_FAULT_LATE, 30},
    {"LatePastTimeout", KORVEX_SIM_FAULT_LATE, 5000},
    {"Silent", KORVEX_SIM_FAULT_SILENT, 0},
    {"Unplug", KORVEX_SIM_FAULT_UNPLUG, 0},
    {"InPipeStall", KORVEX_SIM_FAULT_STALL, 0},
    {"LateReplyQueued", KORVEX_SIM_FAULT_LATE_QUEUED, 0},
    {"LateAfterReset30", KORVEX_SIM_FAULT_LATE_QUEUED, 30},
    {"LateAfterReset600", KORVEX_SIM_FAULT_LATE_QUEUED, 600},
    {"LateAfterReset1500", KORVEX_SIM_FAULT_LATE_QUEUED, 1500},
    {"ShortDigitalInput", KORVEX_SIM_FAULT_SHORT, 0, 0x10},
    {"ShortConversion", KORVEX_SIM_FAULT_SHORT, 1, 0x70},
};

// The statuses each export is documented to answer in this scenario.
using Allowed = std::set<std::uint16_t>;
const Allowed OPEN_ALLOWED = {KORVEX_STATUS_OK, KORVEX_STATUS_NOT_FOUND, KORVEX_STATUS_OPEN_FAILED,
                              KORVEX_STATUS_TRANSFER_FAILED};
const Allowed EXCHANGE_ALLOWED = {KORVEX_STATUS_OK, KORVEX_STATUS_TRANSFER_FAILED};
const Allowed START_ALLOWED = {KORVEX_STATUS_OK, KORVEX_STATUS_TRANSFER_FAILED};
const Allowed STATUS_ALLOWED = {KORVEX_STATUS_OK, KORVEX_STATUS_BUSY};
const Allowed FETCH_ALLOWED = {KORVEX_STATUS_OK, KORVEX_STATUS_BUSY};
const Allowed CLEAR_ALLOWED = {KORVEX_STATUS_OK, KORVEX_STATUS_WORKER_TIMEOUT};

#define EXPECT_ALLOWED(allowed, call)                                                   \
    [&] {                                                                               \
        const std::uint16_t status_ = (call);                                           \
        EXPECT_TRUE((allowed).count(status_) == 1) << #call << " answered " << status_; \
        return status_;                                                                 \
    }()

class Scenario {
public:
    explicit Scenario(std::int32_t handle) : handle_(handle) {}

    void Run() {
        Unit_Prepare(handle_);
        if (EXPECT_ALLOWED(OPEN_ALLOWED, Korvex_Device_Open(0)) != KORVEX_STATUS_OK) return;
        Immediate_Io();
        Acquisition();
        Korvex_Device_Close(0);
    }

    // The scenario's unit: every zero and span word 0x4000, so that a
    // calibration read cut short (default coefficients) converts alike; the
    // counter signal; known digital input and single-conversion word.
    static void Unit_Prepare(std::int32_t handle) {
        std::uint8_t block[128];
        KorvexSim_Unit_Calibration_Get(handle, block);
        for (int at = 14; at < 42; at += 2) {
            block[at] = 0x00;
            block[at + 1] = 0x40;
        }
        KorvexSim_Unit_Calibration_Set(handle, block, sizeof block);
        KorvexSim_Unit_Counter_Set(handle, 1);
        KorvexSim_Unit_Pio_Input_Set(handle, PIO_INPUT);
        KorvexSim_Unit_Raw_Set(handle, SINGLE_CHANNEL, SINGLE_WORD);
    }

    // The digital ports and one conversion: a reply taken is its own.
    void Immediate_Io() {
        Digital_Ports();
        std::int16_t code = -1;
        if (EXPECT_ALLOWED(EXCHANGE_ALLOWED, Korvex_Single_Sample(0, SINGLE_CHANNEL, 0, &code)) ==
            KORVEX_STATUS_OK) {
            EXPECT_EQ(code, expected_single_code) << "the conversion took another reply";
        }
    }

    void Acquisition() {
        SamplingSettings s = Ticked_Settings(POSITIONS, TRIGGER_SOFTWARE, PRETRIGGER, SAMPLES);
        if (EXPECT_ALLOWED(START_ALLOWED, Korvex_Sample_Start(0, &s)) != KORVEX_STATUS_OK) return;
        Ticks(8);
        EXPECT_EQ(Korvex_Sampling_Trigger(0), KORVEX_STATUS_OK);
        // Fetching after the trigger keeps the run going; the stop ends it.
        // The digital ports work alongside.
        for (int i = 0; i < 5; ++i) {
            Ticks(8);
            Status_Check();
            Fetch_Check();
            if (i == 1) Digital_Ports();
        }
        EXPECT_ALLOWED(EXCHANGE_ALLOWED, Korvex_Sampling_Stop(0));
        // The worker ends within a pass, or within its bound for a lost unit.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Status_Check() != SAMPLING_STOPPED && Clock::now() < deadline) {
            Fetch_Check();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(Status_Check(), SAMPLING_STOPPED) << "the run did not end";
        Fetch_Check();
        EXPECT_ALLOWED(CLEAR_ALLOWED, Korvex_Memory_Clear(0));
        Scans_Check();
    }

    static std::int16_t expected_single_code;

private:
    void Digital_Ports() {
        EXPECT_ALLOWED(EXCHANGE_ALLOWED, Korvex_Pio_Write(0, 2));
        std::uint8_t input = 0;
        if (EXPECT_ALLOWED(EXCHANGE_ALLOWED, Korvex_Pio_Read(0, &input)) == KORVEX_STATUS_OK) {
            EXPECT_EQ(input, PIO_INPUT) << "the digital input read took another reply";
        }
    }

    void Ticks(std::uint32_t scans) {
        KorvexSim_Unit_Clock_Tick(handle_, scans);
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
    }

    // The state, or SAMPLING_TRIGGERED when the status cannot be had.
    std::uint8_t Status_Check() {
        std::uint8_t state = 0, overflow = 0;
        std::int32_t count = 0;
        if (EXPECT_ALLOWED(STATUS_ALLOWED, Korvex_Status_Read(0, &state, &overflow, &count)) !=
            KORVEX_STATUS_OK)
            return SAMPLING_TRIGGERED;
        EXPECT_TRUE(state <= SAMPLING_TRIGGERED && overflow <= 1 && count >= 0 && count <= SAMPLES);
        overflow_seen_ = overflow_seen_ || overflow != 0;
        return state;
    }

    void Fetch_Check() {
        std::uint16_t status = 0;
        const auto scans = Fetch(0, POSITIONS, SAMPLES, &status);
        EXPECT_TRUE(FETCH_ALLOWED.count(status) == 1) << "fetch answered " << status;
        if (status != KORVEX_STATUS_OK) return;
        for (std::size_t i = 0; i < scans[0].size(); ++i) {
            // Position k of scan s reads POSITIONS * s + k.
            const std::int16_t first = scans[0][i];
            EXPECT_EQ(first % POSITIONS, 0) << "a scan begins with another position's word";
            for (int k = 1; k < POSITIONS; ++k) {
                EXPECT_EQ(scans[k][i], first + k) << "a scan is not whole";
            }
            delivered_.push_back(first / POSITIONS);
        }
    }

    // Scans come in the unit's order, each once; a gap only where the
    // overflow flag reported a loss.
    void Scans_Check() {
        for (std::size_t i = 1; i < delivered_.size(); ++i) {
            EXPECT_GT(delivered_[i], delivered_[i - 1]) << "scan delivered twice or out of order";
            if (!overflow_seen_) {
                EXPECT_EQ(delivered_[i], delivered_[i - 1] + 1)
                    << "scan lost without the overflow flag";
            }
        }
    }

    std::int32_t handle_;
    std::vector<int> delivered_;
    bool overflow_seen_ = false;
};

std::int16_t Scenario::expected_single_code = -1;

// The scenario's code of the fixed word, as a healthy unit gives it.
std::int16_t Single_Code_Learn() {
    KorvexSim_Reset();
    Scenario::Unit_Prepare(0);
    std::int16_t code = -1;
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    EXPECT_EQ(Korvex_Single_Sample(0, SINGLE_CHANNEL, 0, &code), KORVEX_STATUS_OK);
    Korvex_Device_Close(0);
    return code;
}

class FaultCountdown : public ::testing::TestWithParam<FaultKind> {
protected:
    void SetUp() override {
        KorvexSim_Reset();
        KorvexSim_Bus_Timing_Set(0, 0);
    }
    void TearDown() override {
        for (std::uint16_t id = 0; id < 16; ++id) Korvex_Device_Close(id);
        KorvexSim_Reset();
    }
};

TEST_P(FaultCountdown, EveryRequestOfTheScenario) {
    const FaultKind& fault = GetParam();
    Scenario::expected_single_code = Single_Code_Learn();
    ASSERT_GE(Scenario::expected_single_code, 0);

    // The clean run: how many requests the unit receives.
    KorvexSim_Reset();
    KorvexSim_Bus_Timing_Set(0, 0);
    Scenario(0).Run();
    const std::int64_t requests = KorvexSim_Unit_Requests(0, fault.command);
    ASSERT_GT(requests, 0);
    ASSERT_FALSE(HasFailure());
    // The clean run reached every kind of exchange the countdown is meant to
    // fail; how many polls it took depends on how the worker was scheduled.
    for (const std::uint8_t command :
         {CMD_IDENTIFY, CMD_CAL_READ, CMD_PIO_WRITE, CMD_PIO_READ, CMD_SINGLE_CONVERT,
          CMD_SAMPLING_START, CMD_FIFO_STATUS, CMD_SAMPLING_STOP}) {
        ASSERT_GT(KorvexSim_Unit_Requests(0, command), 0) << "no request " << int(command);
    }
    RecordProperty("requests", static_cast<int>(requests));  // the countdown's length

    for (std::int64_t k = 0; k < requests; ++k) {
        SCOPED_TRACE(::testing::Message()
                     << fault.name << " at request " << k << " of " << requests);
        KorvexSim_Reset();
        KorvexSim_Bus_Timing_Set(0, 0);
        KorvexSim_Unit_Fault_Set(0, fault.kind, fault.param, fault.command,
                                 static_cast<std::uint32_t>(k), 0);
        Scenario(0).Run();
        KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_NONE, 0, -1, 0, 0);

        // The reopen: a unit taken away is plugged back first.
        std::int32_t handle = 0;
        if (fault.kind == KORVEX_SIM_FAULT_UNPLUG) handle = KorvexSim_Unit_Add(0);
        Scenario::Unit_Prepare(handle);
        ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK) << "the reopen failed";
        std::int16_t code = -1;
        EXPECT_EQ(Korvex_Single_Sample(0, SINGLE_CHANNEL, 0, &code), KORVEX_STATUS_OK);
        EXPECT_EQ(code, Scenario::expected_single_code);
        Korvex_Device_Close(0);
        if (HasFailure()) break;  // one failing k tells enough
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultCountdown, ::testing::ValuesIn(KINDS),
                         [](const ::testing::TestParamInfo<FaultKind>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace korvex::testing
