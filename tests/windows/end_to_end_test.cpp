// SPDX-License-Identifier: MIT
// The library's exports over the Windows backend, with SetupAPI and WinUSB
// answered by the doubles from simulated units: discovery, the probe,
// calibration, immediate I/O, an acquisition, failed transfers, an unplug.
#include <chrono>
#include <thread>
#include <vector>

#include "doubles_fixture.h"
#include "korvex.h"

namespace korvex::testing {
namespace {

// Faults and request counts in these tests are keyed by command byte. A fault that names a command
// waits for that exchange and lets the others through.
constexpr int CMD_PIO_READ = 0x10;
constexpr int CMD_IDENTIFY = 0xF0;

using EndToEnd = DoublesTest;

// A calibration block without the signature: the default coefficients,
// under which range 2 turns raw 0x4000 into code 2048.
void Plain_Calibration(int unit) {
    // The 125 bytes after the three letters are zero, because a braced initializer clears the rest
    // of the array.
    const std::uint8_t plain[128] = {'N', 'O', 'P'};
    doubles::Unit_Model(unit).Calibration_Set(plain, sizeof plain);
}

TEST_F(EndToEnd, EachIdOpensItsOwnUnitAmongSeveral) {
    // Unit indexes follow the order of this list, so id 4 is unit 0, id 0 is unit 1 and id 7 is
    // unit 2. Opening in the order 7, 0, 4 shows that the match goes by the answered id and not by
    // position.
    const std::vector<int> units = Units_Add({4, 0, 7, 200});
    for (std::uint16_t id : {7, 0, 4}) EXPECT_EQ(Korvex_Device_Open(id), KORVEX_STATUS_OK) << id;
    for (int unit : {0, 1, 2}) EXPECT_EQ(doubles::Usb_Handles_Open(unit), 1) << unit;
    EXPECT_EQ(Korvex_Device_Open(5), KORVEX_STATUS_NOT_FOUND);
    EXPECT_EQ(Korvex_Device_Open(7), KORVEX_STATUS_ALREADY_OPEN);
    // An open unit's interface is never probed again by another open.
    EXPECT_EQ(doubles::Unit_Model(2).Requests(CMD_IDENTIFY), 1);
    Korvex_Device_Close(7);
    EXPECT_EQ(doubles::Usb_Handles_Open(2), 0);
    EXPECT_EQ(Korvex_Device_Open(7), KORVEX_STATUS_OK);
}

TEST_F(EndToEnd, SeventeenInterfacesAreTooManySixteenAreProbed) {
    // Index 15, the sixteenth interface, carries id 3. With 17 present the open is refused before
    // a file is opened; once index 16 is unplugged, the wanted unit is the last of the sixteen and
    // must still be reached.
    for (int i = 0; i < 17; ++i) doubles::Unit_Add(static_cast<std::uint8_t>(i == 15 ? 3 : 100));
    EXPECT_EQ(Korvex_Device_Open(3), KORVEX_STATUS_TOO_MANY_UNITS);
    EXPECT_EQ(doubles::Counts_Get().files_opened, 0);
    doubles::Unit_Unplug(16);
    EXPECT_EQ(Korvex_Device_Open(3), KORVEX_STATUS_OK);
}

TEST_F(EndToEnd, APathOf261CharactersCanBeNeitherProbedNorOpened) {
    // Both units answer to id 3, so path length alone decides which one opens: 261 characters is
    // passed over and 260 is accepted.
    Units_Add({3, 3});
    doubles::Unit_Path_Set(0, Path_Of_Length(261, 'a'));
    doubles::Unit_Path_Set(1, Path_Of_Length(260, 'b'));
    EXPECT_EQ(Korvex_Device_Open(3), KORVEX_STATUS_OK);
    EXPECT_EQ(doubles::Usb_Handles_Open(1), 1);
    Korvex_Device_Close(3);
    doubles::Unit_Unplug(1);
    EXPECT_EQ(Korvex_Device_Open(3), KORVEX_STATUS_NOT_FOUND);
    EXPECT_EQ(doubles::Unit_Model(0).Requests(-1), 0);
}

TEST_F(EndToEnd, TheProbePassesOverAUnitThatFailsAnyStep) {
    // Each case puts one fault on the first of two units with the same id. The open has to release
    // whatever the failed step left behind and go on to the second unit.
    struct Case {
        const char* what;
        doubles::FaultSpec fault;
    };
    const Case cases[] = {
        {"file", {doubles::Fault::CREATE, 5}},
        {"WinUSB", {doubles::Fault::INITIALIZE, ERROR_GEN_FAILURE}},
        {"pipe reset", {doubles::Fault::RESET, ERROR_GEN_FAILURE}},
        {"write", {doubles::Fault::WRITE, ERROR_GEN_FAILURE}},
        {"read timeout", {doubles::Fault::READ, ERROR_SEM_TIMEOUT, CMD_IDENTIFY}},
        {"empty reply", {doubles::Fault::SHORT, 0, CMD_IDENTIFY, false, 0}},
    };
    for (const Case& c : cases) {
        // Fresh doubles per case keep the counts comparable. For the same reason the violations
        // are read at the end of the pass, before the next reset.
        doubles::Reset();
        Units_Add({2, 2});
        doubles::Unit_Fault_Set(0, c.fault);
        EXPECT_EQ(Korvex_Device_Open(2), KORVEX_STATUS_OK) << c.what;
        EXPECT_EQ(doubles::Usb_Handles_Open(0), 0) << c.what;
        EXPECT_EQ(doubles::Usb_Handles_Open(1), 1) << c.what;
        Korvex_Device_Close(2);
        const doubles::Counts counts = doubles::Counts_Get();
        // Both the abandoned probe and the closed unit must be balanced here, so a file leaked on
        // the failure path shows even though the open succeeded.
        EXPECT_EQ(counts.files_closed, counts.files_opened) << c.what;
        for (const std::string& violation : doubles::Violations()) ADD_FAILURE() << violation;
    }
}

TEST_F(EndToEnd, AStalledPipeFailsOneExchangeAndIsResetAfterIt) {
    Units_Add({0});
    // Set before the open, yet the open succeeds: the stall is bound to the PIO read, so the
    // identify exchange does not trigger it.
    doubles::Unit_Fault_Set(0, {doubles::Fault::STALL, 0, CMD_PIO_READ});
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    doubles::Unit_Model(0).Pio_Input_Set(0x24);
    std::uint8_t in = 0;
    EXPECT_EQ(Korvex_Pio_Read(0, &in), KORVEX_STATUS_TRANSFER_FAILED);
    // A stall lasts until the IN pipe is reset, so this success proves that the failed exchange
    // before it did the reset.
    EXPECT_EQ(Korvex_Pio_Read(0, &in), KORVEX_STATUS_OK);
    EXPECT_EQ(in, 0x24);
}

// A read that times out leaves the unit's reply queued in its pipe; the
// pipe's abort, flush, reset and drain after the failed exchange throw it
// away, so the next exchange gets its own reply.
TEST_F(EndToEnd, ALateReplyIsNotTakenByTheNextExchange) {
    Units_Add({0});
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    sim::UnitModel& model = doubles::Unit_Model(0);
    model.Pio_Input_Set(0x81);
    doubles::Unit_Fault_Set(0, {doubles::Fault::READ, ERROR_SEM_TIMEOUT, CMD_PIO_READ});
    // The open has already made transfers of its own, so only differences from this snapshot say
    // what the failed exchange did.
    const doubles::Counts before = doubles::Counts_Get();
    std::uint8_t in = 0;
    EXPECT_EQ(Korvex_Pio_Read(0, &in), KORVEX_STATUS_TRANSFER_FAILED);
    const doubles::Counts after = doubles::Counts_Get();
    EXPECT_EQ(after.aborts, before.aborts + 1);
    EXPECT_EQ(after.flushes, before.flushes + 1);
    EXPECT_EQ(after.resets, before.resets + 1);
    EXPECT_EQ(after.reads, before.reads + 3);  // the failed one, the late reply, nothing more
    EXPECT_EQ(model.Replies_Queued(), 0u);
    // A different value from the 0x81 of the lost reply, so a stale byte could not pass for the
    // right answer.
    model.Pio_Input_Set(0x42);
    EXPECT_EQ(Korvex_Pio_Read(0, &in), KORVEX_STATUS_OK);
    EXPECT_EQ(in, 0x42);
}

TEST_F(EndToEnd, CalibrationAndImmediateIo) {
    Units_Add({0});
    // The block must be in place before the open, which reads the calibration from the unit.
    Plain_Calibration(0);
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    sim::UnitModel& model = doubles::Unit_Model(0);

    EXPECT_EQ(Korvex_Pio_Write(0, 2), KORVEX_STATUS_OK);
    EXPECT_EQ(model.Pio_Output_Get(), 2);
    model.Pio_Input_Set(0xA5);
    std::uint8_t in = 0;
    EXPECT_EQ(Korvex_Pio_Read(0, &in), KORVEX_STATUS_OK);
    EXPECT_EQ(in, 0xA5);

    sim::SignalSpec raw;
    raw.raw_fixed = true;
    raw.raw_word = 0x4000;
    model.Signal_Set(5, raw);
    // No valid code is negative, so a call that returned OK without storing a result would be
    // caught.
    std::int16_t code = -1;
    EXPECT_EQ(Korvex_Single_Sample(0, 5, 2, &code), KORVEX_STATUS_OK);
    EXPECT_EQ(code, 2048);
    // Checks the bytes sent for channel 5 in range 2. The fixed signal would not reveal a wrongly
    // packed request, since it is set on one channel only and the range shows only through the
    // code.
    EXPECT_EQ(model.Last_Request(), (std::vector<std::uint8_t>{0x70, 0xAA}));
}

TEST_F(EndToEnd, AFailedOpenCalibrationReadLeavesTheUnitClosed) {
    Units_Add({0});
    // The fault is bound to the calibration request, so the probe has already matched the unit.
    // That is why the open reports the failure instead of passing over the unit as it does for a
    // failed probe.
    doubles::Unit_Fault_Set(0, {doubles::Fault::READ, ERROR_GEN_FAILURE, 0xB0});
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_TRANSFER_FAILED);
    EXPECT_EQ(doubles::Usb_Handles_Open(0), 0);
    // The fault fires once, so a second open finds a working unit, provided the first left neither
    // a handle nor an open entry behind.
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
}

TEST_F(EndToEnd, AFailedTransferIsReportedAndTheNextOneWorks) {
    Units_Add({0});
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    sim::UnitModel& model = doubles::Unit_Model(0);
    model.Pio_Input_Set(0x3C);
    for (const doubles::FaultSpec& fault :
         {doubles::FaultSpec{doubles::Fault::WRITE, ERROR_GEN_FAILURE},
          doubles::FaultSpec{doubles::Fault::READ, ERROR_SEM_TIMEOUT},
          doubles::FaultSpec{doubles::Fault::SHORT, 0, CMD_PIO_READ, false, 0}}) {
        // Starting from n requests, the rounds see n, n+1 and n+3: a failed write adds none, a
        // failed read or short reply adds one, and the good read that ends each round adds one.
        const std::int64_t sent = model.Requests(CMD_PIO_READ);
        doubles::Unit_Fault_Set(0, fault);
        // A marker value: a failed read must leave the caller's byte untouched.
        std::uint8_t in = 0x77;
        EXPECT_EQ(Korvex_Pio_Read(0, &in), KORVEX_STATUS_TRANSFER_FAILED);
        EXPECT_EQ(in, 0x77);
        EXPECT_EQ(model.Requests(CMD_PIO_READ),
                  sent + (fault.fault == doubles::Fault::WRITE ? 0 : 1));
        // The value changes from round to round, so a reply left over from the failed exchange
        // would not match.
        model.Pio_Input_Set(static_cast<std::uint8_t>(sent));
        EXPECT_EQ(Korvex_Pio_Read(0, &in), KORVEX_STATUS_OK);
        EXPECT_EQ(in, static_cast<std::uint8_t>(sent));
    }
}

// External clock: the scans come only from ticks, so the run is exact.
SamplingSettings Ticked_Settings(int positions, int samples) {
    SamplingSettings s{};
    s.channel_count = static_cast<std::int8_t>(positions);
    // Channels are spaced by three, so three positions sample channels 0, 3 and 6 and a position
    // cannot be mistaken for its channel number.
    for (int k = 0; k < positions; ++k) s.channel[k] = static_cast<std::int8_t>(3 * k);
    s.trigger_mode = TRIGGER_SOFTWARE;
    s.clock_source = CLOCK_EXTERNAL;
    s.interval_us = 1000;
    s.sample_count = samples;
    return s;
}

// Returns -1 if the status call fails; the failed expectation is recorded but does not end the
// test.
std::int32_t Ready_Count(std::int16_t unit, std::uint8_t* state = nullptr) {
    std::uint8_t s = 0xFF, overflow = 0;
    std::int32_t count = -1;
    EXPECT_EQ(Korvex_Status_Read(unit, &s, &overflow, &count), KORVEX_STATUS_OK);
    if (state != nullptr) *state = s;
    return count;
}

// Scans arrive through the library's worker, hence the polling, for at least 5 seconds (2500 waits
// of 2 ms). The count has to match exactly; overshooting it ends in false.
bool Count_Wait(std::int16_t unit, std::int32_t scans) {
    for (int i = 0; i < 2500; ++i) {
        if (Ready_Count(unit) == scans) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_F(EndToEnd, AnAcquisitionArrivesWholeAndInOrder) {
    // The counter signal through the unit's default calibration block:
    // every code checks the block's transfer and the derived coefficients.
    Units_Add({0});
    sim::UnitModel& model = doubles::Unit_Model(0);
    model.Counter_Set(true);
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    constexpr int POSITIONS = 3, SAMPLES = 400;
    const SamplingSettings settings = Ticked_Settings(POSITIONS, SAMPLES);
    ASSERT_EQ(Korvex_Sample_Start(0, &settings), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Sampling_Trigger(0), KORVEX_STATUS_OK);
    std::uint8_t state = 0;
    // The comma expression refreshes state before comparing it. Ticks go out one at a time because
    // the trigger is seen only once the worker has run, and how many that takes varies.
    for (int i = 0; i < 2500 && (Ready_Count(0, &state), state) != SAMPLING_TRIGGERED; ++i) {
        model.Clock_Tick(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(state, SAMPLING_TRIGGERED);
    // A full run's worth of ticks suffices whatever the loop above delivered; surplus scans must
    // not push the count past SAMPLES.
    model.Clock_Tick(SAMPLES);
    ASSERT_TRUE(Count_Wait(0, SAMPLES));

    std::vector<std::int16_t> codes(static_cast<std::size_t>(POSITIONS) * SAMPLES, -1);
    // In: the scans wanted per position, which also sets the spacing of the blocks. Out: the scans
    // delivered.
    std::int32_t count = SAMPLES;
    ASSERT_EQ(Korvex_Memory_Read(0, codes.data(), &count), KORVEX_STATUS_OK);
    ASSERT_EQ(count, SAMPLES);
    // The counter's start depends on the ticks used while waiting for the trigger, so it is taken
    // from the data.
    const std::int64_t first_word = codes[0];
    for (int k = 0; k < POSITIONS; ++k) {
        for (int j = 0; j < SAMPLES; ++j) {
            // Positions are stored one after another, while the counter runs across the positions
            // of a scan. Scan 5 of position 2 is at index 805 and must be 17 above the first code,
            // modulo 4096: from 3000, the last code is 3000 + 1199 - 4096 = 103.
            ASSERT_EQ(codes[static_cast<std::size_t>(k) * SAMPLES + j],
                      (first_word + static_cast<std::int64_t>(j) * POSITIONS + k) % 4096)
                << "scan " << j << " position " << k;
        }
    }
    EXPECT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_OK);
    EXPECT_FALSE(model.Sampling());
    EXPECT_EQ(Korvex_Memory_Clear(0), KORVEX_STATUS_OK);
}

TEST_F(EndToEnd, AnUnplugFailsTransfersEndsTheRunAndTheCloseStillReleases) {
    Units_Add({0, 1});
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Device_Open(1), KORVEX_STATUS_OK);
    const SamplingSettings settings = Ticked_Settings(1, 100);
    // No trigger and no ticks follow, so the run is still waiting when the unit disappears.
    ASSERT_EQ(Korvex_Sample_Start(0, &settings), KORVEX_STATUS_OK);
    doubles::Unit_Unplug(0);
    std::uint8_t in = 0;
    EXPECT_EQ(Korvex_Pio_Read(0, &in), KORVEX_STATUS_TRANSFER_FAILED);
    // The worker takes "device gone" as the end of the run.
    std::uint8_t state = 0xFF;
    // Ready_Count also expects an OK status, so the state must stay readable after the unplug.
    for (int i = 0; i < 1000 && (Ready_Count(0, &state), state) != SAMPLING_STOPPED; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(state, SAMPLING_STOPPED);
    EXPECT_EQ(Korvex_Pio_Read(1, &in), KORVEX_STATUS_OK);  // the other unit is untouched
    Korvex_Device_Close(0);
    EXPECT_EQ(doubles::Usb_Handles_Open(0), 0);
    // NOT_FOUND rather than ALREADY_OPEN shows that the close gave up the id although the device
    // was gone.
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_NOT_FOUND);
}

}  // namespace
}  // namespace korvex::testing
