// SPDX-License-Identifier: MIT
// Opening and closing: the probe's rules, the open's statuses, calibration
// loading as the open does it, and process exit with units still open.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api_fixture.h"

namespace korvex::testing {
namespace {

// Tests which interface an open probes and takes, which status it returns, and what a failed open
// or a close leaves behind. An export takes the ID a unit answers with, while the simulator's
// functions take the number KorvexSim_Unit_Add returned; the two agree for the units 0 and 1 the
// fixture provides, but not in tests that build their own set. Besides the statuses, the evidence
// is the count of requests per command and of open handles per unit. Calibration is checked by its
// effect: Custom_Block supplies a block, an open loads it, and Sample shows which coefficients
// conversions use.
constexpr int CMD_IDENTIFY = 0xF0;
// An open sends this to the unit it has chosen, so its count tells a unit that was taken from one
// that was merely probed.
constexpr int CMD_CAL_READ = 0xB0;
using Open = ApiTest;

// Counts the probes a unit has received. Taken before and after an open, an unchanged count means
// the unit was passed over without being asked.
std::int64_t Identify_Count(int unit) { return KorvexSim_Unit_Requests(unit, CMD_IDENTIFY); }

TEST_F(Open, EveryExportAnswersNotOpenBeforeAnyOpen) {
    // IDs a unit could have and IDs outside 0 to 15 are mixed, as all must give the same status.
    for (int id : {0, 1, 5, 15, 16, 300, -1, -32768}) {
        const auto unit = static_cast<std::int16_t>(id);
        std::uint8_t byte = 0x5A, overflow = 0x5A;
        std::int16_t code = 77;
        std::int32_t count = 9;
        SamplingSettings s = Settings_Make({{0, 0}}, TRIGGER_SOFTWARE, 1000, 0, 10);
        // The value 4 here, and channel 16 and range 14 below, are bad arguments on purpose: the
        // unit test has to win over the argument tests.
        EXPECT_EQ(Korvex_Pio_Write(unit, 4), KORVEX_STATUS_NOT_OPEN) << id;
        EXPECT_EQ(Korvex_Pio_Read(unit, &byte), KORVEX_STATUS_NOT_OPEN);
        EXPECT_EQ(Korvex_Single_Sample(unit, 16, 14, &code), KORVEX_STATUS_NOT_OPEN);
        EXPECT_EQ(Korvex_Sample_Start(unit, &s), KORVEX_STATUS_NOT_OPEN);
        EXPECT_EQ(Korvex_Status_Read(unit, &byte, &overflow, &count), KORVEX_STATUS_NOT_OPEN);
        EXPECT_EQ(Korvex_Memory_Read(unit, &code, &count), KORVEX_STATUS_NOT_OPEN);
        EXPECT_EQ(Korvex_Sampling_Stop(unit), KORVEX_STATUS_NOT_OPEN);
        EXPECT_EQ(Korvex_Memory_Clear(unit), KORVEX_STATUS_NOT_OPEN);
        EXPECT_EQ(Korvex_Sampling_Trigger(unit), KORVEX_STATUS_NOT_OPEN);
        EXPECT_EQ(byte, 0x5A);
        EXPECT_EQ(code, 77);
        EXPECT_EQ(count, 9);
        // Closing a unit that is not open is allowed and does nothing. The cast turns -1 into
        // 65535, for example.
        Korvex_Device_Close(static_cast<std::uint16_t>(unit));
    }
    // Not even the calls with a possible ID sent the two units anything.
    EXPECT_EQ(KorvexSim_Unit_Requests(0, -1) + KorvexSim_Unit_Requests(1, -1), 0);
}

TEST_F(Open, OpensByIdAndRefusesBadOrRepeatedIds) {
    EXPECT_EQ(Korvex_Device_Open(16), KORVEX_STATUS_BAD_ID);
    EXPECT_EQ(Korvex_Device_Open(65535), KORVEX_STATUS_BAD_ID);
    Korvex_Device_Close(16);
    Korvex_Device_Close(65535);
    ASSERT_EQ(Korvex_Device_Open(1), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    const std::int64_t probes = Identify_Count(0) + Identify_Count(1);
    EXPECT_EQ(Korvex_Device_Open(1), KORVEX_STATUS_ALREADY_OPEN);
    EXPECT_EQ(Identify_Count(0) + Identify_Count(1), probes);  // nothing probed
    EXPECT_EQ(Korvex_Device_Open(2), KORVEX_STATUS_NOT_FOUND);
    // Both units are held: the probes of that failed open sent them nothing.
    EXPECT_EQ(Identify_Count(0) + Identify_Count(1), probes);
    // Closing one unit must leave the other usable, which the two reads below check.
    Korvex_Device_Close(1);
    std::uint8_t value = 0;
    EXPECT_EQ(Korvex_Pio_Read(1, &value), KORVEX_STATUS_NOT_OPEN);
    EXPECT_EQ(Korvex_Pio_Read(0, &value), KORVEX_STATUS_OK);
    EXPECT_EQ(Korvex_Device_Open(1), KORVEX_STATUS_OK);  // again, with a fresh lock
    EXPECT_EQ(Korvex_Pio_Read(1, &value), KORVEX_STATUS_OK);
}

TEST_F(Open, InterfaceCountLimits) {
    KorvexSim_Units_Remove_All();
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_NOT_FOUND);
    // IDs run from 15 down to 0, so ID 0 sits at the last place and the open has to probe all
    // sixteen to find it.
    for (int i = 0; i < 16; ++i) KorvexSim_Unit_Add(static_cast<std::uint8_t>(15 - i));
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);  // exactly 16: probed, the last one
    Korvex_Device_Close(0);
    // The seventeenth interface. Its returned number, 16, is the upper bound of the counting
    // loops.
    const int extra = KorvexSim_Unit_Add(3);
    std::int64_t before = 0;
    for (int u = 0; u <= extra; ++u) before += Identify_Count(u);
    // ID 0 is still present and free; the number of interfaces alone causes the refusal.
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_TOO_MANY_UNITS);
    std::int64_t after = 0;
    for (int u = 0; u <= extra; ++u) after += Identify_Count(u);
    EXPECT_EQ(after, before);  // refused before any probe
}

TEST_F(Open, ProbePassesOverUnitsThatCannotAnswer) {
    KorvexSim_Units_Remove_All();
    const int silent = KorvexSim_Unit_Add(4);
    const int write_fails = KorvexSim_Unit_Add(4);
    const int read_fails = KorvexSim_Unit_Add(4);
    const int short_reply = KorvexSim_Unit_Add(4);
    const int no_path = KorvexSim_Unit_Add(4);
    const int too_long = KorvexSim_Unit_Add(4);
    // 20 has the same low four bits as 4, so an open that looked at those bits alone would take
    // this unit.
    const int above_15 = KorvexSim_Unit_Add(4 + 16);
    // Added last, so that the open has to get past each of the others before it reaches the one
    // good unit.
    const int wanted = KorvexSim_Unit_Add(4);
    KorvexSim_Unit_Fault_Set(silent, KORVEX_SIM_FAULT_SILENT, 0, CMD_IDENTIFY, 0, 1);
    KorvexSim_Unit_Fault_Set(write_fails, KORVEX_SIM_FAULT_WRITE_FAIL, 0, CMD_IDENTIFY, 0, 1);
    KorvexSim_Unit_Fault_Set(read_fails, KORVEX_SIM_FAULT_READ_FAIL, 0, CMD_IDENTIFY, 0, 1);
    KorvexSim_Unit_Fault_Set(short_reply, KORVEX_SIM_FAULT_SHORT, 0, CMD_IDENTIFY, 0, 1);
    KorvexSim_Unit_Path_Fail(no_path, 1);
    KorvexSim_Unit_Path_Set(too_long, std::string(261, 'p').c_str());
    ASSERT_EQ(Korvex_Device_Open(4), KORVEX_STATUS_OK);
    // Without a usable path there is nothing to open, so these two units receive no request at
    // all, not even the probe.
    EXPECT_EQ(KorvexSim_Unit_Requests(no_path, -1), 0);
    EXPECT_EQ(KorvexSim_Unit_Requests(too_long, -1), 0);
    EXPECT_EQ(KorvexSim_Unit_Requests(wanted, CMD_CAL_READ), 1);
    EXPECT_EQ(KorvexSim_Unit_Requests(above_15, CMD_CAL_READ), 0);
    // Each unit passed over must have its handle closed again. The loop relies on the wanted unit
    // having the highest number.
    for (int u = 0; u < wanted; ++u) EXPECT_EQ(KorvexSim_Unit_Handles_Open(u), 0) << u;
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(wanted), 1);
}

TEST_F(Open, PathLengthLimit) {
    KorvexSim_Units_Remove_All();
    const int longest = KorvexSim_Unit_Add(2);
    // 260 characters is the longest path accepted, 261 the first refused. The two units have
    // different IDs, so each open below is decided by one path.
    KorvexSim_Unit_Path_Set(longest, std::string(260, 'a').c_str());
    const int too_long = KorvexSim_Unit_Add(3);
    KorvexSim_Unit_Path_Set(too_long, std::string(261, 'b').c_str());
    EXPECT_EQ(Korvex_Device_Open(2), KORVEX_STATUS_OK);
    // A path that is too long makes the open pass over the unit, and the caller sees only that the
    // ID was not found.
    EXPECT_EQ(Korvex_Device_Open(3), KORVEX_STATUS_NOT_FOUND);
}

TEST_F(Open, AStalledInPipeFailsOneExchangeAndIsClearedAfterIt) {
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    // Stalls the reply to the digital input request, command 0x10, once.
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_STALL, 0, 0x10, 0, 0);
    KorvexSim_Unit_Pio_Input_Set(0, 0x5A);
    std::uint8_t value = 0;
    EXPECT_EQ(Korvex_Pio_Read(0, &value), KORVEX_STATUS_TRANSFER_FAILED);
    EXPECT_EQ(Korvex_Pio_Read(0, &value), KORVEX_STATUS_OK);  // the failed read reset the pipe
    EXPECT_EQ(value, 0x5A);
}

// Held interfaces are known by name, not by place in the enumeration: A
// (member index 0) goes away and comes back at index 1 while B, open and
// acquiring, moves from index 1 to 0. No open may probe or take B, even one
// whose ID B has come to answer with.
TEST_F(Open, HeldInterfacesAreKnownByNameWhenMemberIndicesShift) {
    // The simulator's numbers for the two units. They stay the same when the member indices shift.
    const int a = 0, b = 1;
    KorvexSim_Unit_Counter_Set(b, 1);
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Device_Open(1), KORVEX_STATUS_OK);
    SamplingSettings s = Settings_Make({{0, 0}, {1, 0}}, TRIGGER_SOFTWARE, 1000, 0, 64);
    s.clock_source = 1;  // scans only from ticks
    ASSERT_EQ(Korvex_Sample_Start(1, &s), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Sampling_Trigger(1), KORVEX_STATUS_OK);
    KorvexSim_Unit_Clock_Tick(b, 10);
    const std::int64_t b_identified = Identify_Count(b);

    // The unit vanishes while it is still open; the close then frees ID 0 for the open below.
    KorvexSim_Unit_Unplug(a);
    Korvex_Device_Close(0);
    // The returning unit gets a new simulator number and is enumerated after B.
    const int a_again = KorvexSim_Unit_Add(0);
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(a_again), 1);
    EXPECT_EQ(Korvex_Device_Open(7), KORVEX_STATUS_NOT_FOUND);
    // From here B would answer to 7 if it were probed. The open must still fail, and the unchanged
    // identify count shows that B was not asked.
    KorvexSim_Unit_Id_Set(b, 7);
    EXPECT_EQ(Korvex_Device_Open(7), KORVEX_STATUS_NOT_FOUND);
    EXPECT_EQ(Identify_Count(b), b_identified);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(b), 1);

    // Ten more ticks make twenty scans in all, half of them taken after the interfaces moved.
    KorvexSim_Unit_Clock_Tick(b, 10);
    std::uint8_t state = 0, overflow = 1;
    std::int32_t count = 0;
    // Waits until the twenty scans have arrived, but gives up after 2500 turns of 2 ms, about 5
    // seconds, so that a lost scan fails the test instead of hanging it.
    for (int i = 0; i < 2500 && count < 20; ++i) {
        ASSERT_EQ(Korvex_Status_Read(1, &state, &overflow, &count), KORVEX_STATUS_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(count, 20);
    EXPECT_EQ(overflow, 0);
    const auto scans = Fetch(1, 2, 64);
    ASSERT_EQ(scans[0].size(), 20u);
    // The counter codes must run on without a gap across both groups of ticks, which shows that
    // the other opens and the close did not disturb B's acquisition.
    for (int i = 0; i < 20; ++i)
        for (int k = 0; k < 2; ++k) EXPECT_EQ(scans[k][i], Counter_Code(i, 2, k)) << i << " " << k;
    std::uint8_t value = 0;
    EXPECT_EQ(Korvex_Pio_Read(1, &value), KORVEX_STATUS_OK);
    EXPECT_EQ(Korvex_Pio_Read(0, &value), KORVEX_STATUS_OK);
}

TEST_F(Open, DuplicateIdsOpenTheLowerMemberIndex) {
    // Both units now answer with ID 0.
    KorvexSim_Unit_Id_Set(1, 0);
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(0), 1);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(1), 0);
    // The second unit with ID 0 is still free, but the ID is taken, so the open does not go on to
    // it.
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_ALREADY_OPEN);
}

TEST_F(Open, AFailedOrShortCalibrationRead) {
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_READ_FAIL, 0, CMD_CAL_READ, 0, 0);
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_TRANSFER_FAILED);
    // A failed open must release the handle, or the retry below could not take the unit.
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(0), 0);
    std::uint8_t value = 0;
    EXPECT_EQ(Korvex_Pio_Read(0, &value), KORVEX_STATUS_NOT_OPEN);
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);  // at once, the fault was once
    Korvex_Device_Close(0);
    // The same failure on the way out: the request itself does not get through.
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_WRITE_FAIL, 0, CMD_CAL_READ, 0, 0);
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_TRANSFER_FAILED);
    // The reply is cut to 100 bytes, which still holds all the words the derivation reads.
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_SHORT, 100, CMD_CAL_READ, 0, 0);
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);  // a short block is no failure
}

// A block whose range setting 0 has zero word 0x2000 and span 0x1000, so that
// range 0 reads raw 0x2000 as 2048 and range 7 reads raw 0x2800 as 2048.
std::array<std::uint8_t, 128> Custom_Block() {
    std::array<std::uint8_t, 128> block{};
    block[0] = 'C', block[1] = 'A', block[2] = 'L', block[3] = 0xEE;
    // Every setting gets 0x4000 as its zero and span word, low bytes being 0, which gives the same
    // coefficients as the defaults. Setting 0 is then overwritten below, so it alone tells a
    // derived block from the defaults.
    for (int h = 0; h < 7; ++h) {
        block[14 + 4 * h + 1] = 0x40;
        block[16 + 4 * h + 1] = 0x40;
    }
    // Low byte first, so these are 0x2000 and 0x1000. Range 0 gets offset 0x1000 and gain 0.5, and
    // (0x2000 - 0x1000) * 0.5 is 2048. Range 7 gets offset 0x2000 and gain 1, and 0x2800 - 0x2000
    // is 2048.
    block[14] = 0x00, block[15] = 0x20;
    block[16] = 0x00, block[17] = 0x10;
    return block;
}

// Converts one raw word on channel 0 of unit 0, which has to be open, and returns the code. A
// failed conversion is recorded and gives -1 if nothing was written.
std::int16_t Sample(std::uint16_t word, int range) {
    KorvexSim_Unit_Raw_Set(0, 0, word);
    std::int16_t code = -1;
    EXPECT_EQ(Korvex_Single_Sample(0, 0, static_cast<std::uint8_t>(range), &code),
              KORVEX_STATUS_OK);
    return code;
}

TEST_F(Open, CalibrationBlockSignatureAndLength) {
    struct Case {
        const char* what;
        std::uint32_t length;
        bool lowercase;
        bool derived;
    };
    // The last word read is the span of setting 6, at bytes 40 and 41. That makes 42 bytes the
    // shortest block that counts and 41 one too few. The lower-case block is whole, so only its
    // signature can reject it.
    const Case cases[] = {
        {"whole block, any byte 3", 128, false, true},
        {"short but every word the derivation reads", 42, false, true},
        {"cut inside the words", 41, false, false},
        {"empty reply", 0, false, false},
        {"signature in the wrong case", 128, true, false},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 128> block = Custom_Block();
        if (c.lowercase) block[0] = 'c';
        KorvexSim_Unit_Calibration_Set(0, block.data(), c.length);
        ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK) << c.what;
        if (c.derived) {
            EXPECT_EQ(Sample(0x2000, 0), 2048) << c.what;
            EXPECT_EQ(Sample(0x2800, 7), 2048) << c.what;
        } else {
            // The defaults multiply by 0.125 in range 0, so 0x2000 gives 1024 where the derived
            // coefficients would give 2048.
            EXPECT_EQ(Sample(0x4000, 0), 2048) << c.what;
            EXPECT_EQ(Sample(0x2000, 0), 1024) << c.what;
        }
        Korvex_Device_Close(0);
    }
}

TEST_F(Open, ShortBlockNeverReusesAnEarlierOpensBytes) {
    KorvexSim_Unit_Calibration_Set(0, Custom_Block().data(), 128);
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    Korvex_Device_Close(0);
    // Only the signature this time: the words must not come from the last open.
    KorvexSim_Unit_Calibration_Set(0, Custom_Block().data(), 3);
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    // 2048 comes from the defaults. With the words of the first open the result would be (0x4000 -
    // 0x1000) * 0.5 = 6144, clamped to 4095.
    EXPECT_EQ(Sample(0x4000, 0), 2048);
}

TEST_F(Open, CloseDuringAcquisitionEndsItAndSendsNothing) {
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    SamplingSettings s = Settings_Make({{0, 0}, {1, 0}}, TRIGGER_SOFTWARE, 1000, 0, 1000);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    // Close only once the acquisition is really under way; the trigger is not given, so it stays
    // waiting.
    ASSERT_TRUE(State_Wait(0, SAMPLING_WAITING));
    Korvex_Device_Close(0);
    // Taken after the close, as the mark against which the count below is compared.
    const std::int64_t requests = KorvexSim_Unit_Requests(0, -1);
    EXPECT_EQ(KorvexSim_Unit_Requests(0, 0x90), 0);
    EXPECT_EQ(KorvexSim_Unit_Handles_Open(0), 0);
    // The null pointers do not matter, because the unit test comes first.
    EXPECT_EQ(Korvex_Memory_Read(0, nullptr, nullptr), KORVEX_STATUS_NOT_OPEN);
    // Gives a worker that had survived the close time to send something.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(KorvexSim_Unit_Requests(0, -1), requests);  // the worker is gone
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
}

TEST(OpenAtExit, ProcessExitWithUnitsOpenAndAcquiring) {
    // The threadsafe style starts the test program afresh for the child instead of only forking
    // it, so threads left in the parent play no part.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs without the fixture, so it resets the simulator itself. std::exit runs the
    // static destructors and exit handlers while two units are open and one is acquiring; a crash
    // or another exit code there fails the test.
    EXPECT_EXIT(
        {
            KorvexSim_Reset();
            Korvex_Device_Open(0);
            Korvex_Device_Open(1);
            SamplingSettings s = Settings_Make({{0, 0}}, TRIGGER_SOFTWARE, 100, 0, 100000);
            Korvex_Sample_Start(0, &s);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvex::testing
