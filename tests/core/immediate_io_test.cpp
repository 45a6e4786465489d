// SPDX-License-Identifier: MIT
// The digital ports and the single conversion.
#include <vector>

#include "api_fixture.h"

namespace korvex::testing {
namespace {

// Drives the digital ports and the single conversion of unit 0 through the exports, with the
// simulator standing at the other end. The set-up loads a block without a signature and then opens
// the unit, in that order, because the coefficients are fixed at the open. The tests then set port
// inputs, raw words or faults in the simulator, call an export, and compare the status and the out
// argument. Request counts and the bytes of the last request show what reached the unit, and above
// all that a refused call sent nothing.
class ImmediateIo : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // No signature: the default coefficients, whose codes are easy to state.
        const std::uint8_t plain[128] = {'N', 'O', 'P'};
        KorvexSim_Unit_Calibration_Set(0, plain, sizeof plain);
        ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    }
    // Gives the last request unit 0 received, cut to its real length, so that comparing it with a
    // vector checks the length as well as the bytes. The buffer holds 32 bytes, enough for the
    // two-byte requests compared here.
    std::vector<std::uint8_t> Last() {
        std::vector<std::uint8_t> bytes(32);
        bytes.resize(static_cast<std::size_t>(KorvexSim_Unit_Last_Request(0, bytes.data(), 32)));
        return bytes;
    }
};

TEST_F(ImmediateIo, DigitalOutput) {
    EXPECT_EQ(Korvex_Pio_Write(0, 3), KORVEX_STATUS_OK);
    EXPECT_EQ(Last(), (std::vector<std::uint8_t>{0x20, 0x03}));
    std::uint8_t out = 0;
    KorvexSim_Unit_Pio_Output_Get(0, &out);
    EXPECT_EQ(out, 3);
    // Values 0 to 3 are accepted. The larger ones below are refused before anything is sent, which
    // the unchanged count proves.
    const std::int64_t sent = KorvexSim_Unit_Requests(0, -1);
    EXPECT_EQ(Korvex_Pio_Write(0, 4), KORVEX_STATUS_BAD_PARAMETER);
    EXPECT_EQ(Korvex_Pio_Write(0, 0xFF), KORVEX_STATUS_BAD_PARAMETER);
    EXPECT_EQ(KorvexSim_Unit_Requests(0, -1), sent);
    // Both the unit and the value are wrong here, and the unit is tested first.
    EXPECT_EQ(Korvex_Pio_Write(1, 4), KORVEX_STATUS_NOT_OPEN);
}

TEST_F(ImmediateIo, DigitalInput) {
    KorvexSim_Unit_Pio_Input_Set(0, 0xFF);
    std::uint8_t in = 0;
    EXPECT_EQ(Korvex_Pio_Read(0, &in), KORVEX_STATUS_OK);
    EXPECT_EQ(in, 0xFF);
    // A second, different value shows that a read gives the present state of the port and not the
    // one read before.
    KorvexSim_Unit_Pio_Input_Set(0, 0x5A);
    EXPECT_EQ(Korvex_Pio_Read(0, &in), KORVEX_STATUS_OK);
    EXPECT_EQ(in, 0x5A);
    EXPECT_EQ(Korvex_Pio_Read(0, nullptr), KORVEX_STATUS_BAD_PARAMETER);
}

TEST_F(ImmediateIo, FailedOrShortTransfersLeaveTheOutArgument) {
    struct Case {
        int fault;
        std::uint32_t param;
    };
    // For the short fault, param is the number of reply bytes that still arrive. One byte is the
    // whole reply of the digital input, so that read succeeds, but it is too few for a conversion.
    const Case cases[] = {{KORVEX_SIM_FAULT_WRITE_FAIL, 0},
                          {KORVEX_SIM_FAULT_READ_FAIL, 0},
                          {KORVEX_SIM_FAULT_SHORT, 0},
                          {KORVEX_SIM_FAULT_SHORT, 1}};
    for (const Case& c : cases) {
        // Taken anew in each pass, since the conversion below adds a request in every case but the
        // failed write.
        const std::int64_t converts = KorvexSim_Unit_Requests(0, 0x70);
        KorvexSim_Unit_Fault_Set(0, c.fault, c.param, 0x10, 0, 0);
        // A recognisable value, so that a failed read that wrote to it would show.
        std::uint8_t in = 0x77;
        EXPECT_EQ(Korvex_Pio_Read(0, &in),
                  c.param == 1 ? KORVEX_STATUS_OK : KORVEX_STATUS_TRANSFER_FAILED)
            << c.fault;
        // With one byte the read succeeded and has rightly replaced the value.
        if (c.param != 1) {
            EXPECT_EQ(in, 0x77);
        }
        KorvexSim_Unit_Fault_Set(0, c.fault, c.param, 0x70, 0, 0);
        std::int16_t code = 1234;
        EXPECT_EQ(Korvex_Single_Sample(0, 0, 0, &code), KORVEX_STATUS_TRANSFER_FAILED) << c.fault;
        EXPECT_EQ(code, 1234);
        // A failed write reaches nothing; every other case was one request.
        EXPECT_EQ(KorvexSim_Unit_Requests(0, 0x70),
                  converts + (c.fault == KORVEX_SIM_FAULT_WRITE_FAIL ? 0 : 1));
        // The output's reply byte is not examined, but an empty reply is of
        // the wrong length all the same.
        KorvexSim_Unit_Fault_Set(0, c.fault, c.param, 0x20, 0, 0);
        EXPECT_EQ(Korvex_Pio_Write(0, 1), c.fault == KORVEX_SIM_FAULT_SHORT && c.param == 1
                                              ? KORVEX_STATUS_OK
                                              : KORVEX_STATUS_TRANSFER_FAILED);
    }
}

// A reply that arrives after its read gave up waits in the unit's pipe; the
// next exchange must get its own reply all the same, whatever it asks.
TEST_F(ImmediateIo, ALateReplyIsNeverTakenByTheNextExchange) {
    KorvexSim_Unit_Pio_Input_Set(0, 0x81);
    KorvexSim_Unit_Raw_Set(0, 2, 0x4000);
    // Only the conversion, command 0x70, gets the late reply; the digital input that follows runs
    // without a fault.
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_LATE_QUEUED, 0, 0x70, 0, 0);
    std::int16_t code = 1234;
    EXPECT_EQ(Korvex_Single_Sample(0, 2, 0, &code), KORVEX_STATUS_TRANSFER_FAILED);
    // The late reply is already gone when the failed call returns, so clearing it does not wait
    // for the next exchange.
    EXPECT_EQ(KorvexSim_Unit_Replies_Queued(0), 0);
    // 0x42 differs from the earlier input 0x81 and from both bytes of the raw word 0x4000, so a
    // stale reply could not pass for it.
    KorvexSim_Unit_Pio_Input_Set(0, 0x42);
    std::uint8_t in = 0;
    EXPECT_EQ(Korvex_Pio_Read(0, &in), KORVEX_STATUS_OK);
    EXPECT_EQ(in, 0x42);
    EXPECT_EQ(Korvex_Single_Sample(0, 2, 0, &code), KORVEX_STATUS_OK);
    // 0x4000 * 0.125 is 2048 with the default coefficients of range 0.
    EXPECT_EQ(code, 2048);
}

TEST_F(ImmediateIo, SingleConversionRequestsAndCodes) {
    struct Case {
        int channel, range;
        std::uint8_t channel_code;
        std::uint16_t word;
        int code;
    };
    // The channel code is the channel modulo 8 in the top three bits, 0x08 for channels 0 to 7 or
    // 0x10 for 8 to 15, and the range modulo 7 in the low bits: channel 13, range 2 gives 0xA0 +
    // 0x10 + 2 = 0xB2. Ranges 2 and 9 thus send the same request and differ only in the
    // coefficients applied. In range 13, raw 0 gives (0 - 16384) * -0.25 = 4096, clamped to 4095.
    const Case cases[] = {
        {0, 0, 0x08, 0x7FFF, 4095}, {0, 0, 0x08, 0xFFFF, 4095},   {0, 0, 0x08, 0x8000, 0},
        {5, 2, 0xAA, 0x4000, 2048}, {5, 9, 0xAA, 0x4000, 0},      {13, 2, 0xB2, 0x4000, 2048},
        {8, 7, 0x10, 0x7FFF, 4095}, {15, 13, 0xF6, 0x0000, 4095},
    };
    for (const Case& c : cases) {
        KorvexSim_Unit_Raw_Set(0, static_cast<std::uint8_t>(c.channel), c.word);
        std::int16_t code = -1;
        ASSERT_EQ(Korvex_Single_Sample(0, static_cast<std::uint8_t>(c.channel),
                                       static_cast<std::uint8_t>(c.range), &code),
                  KORVEX_STATUS_OK);
        EXPECT_EQ(Last(), (std::vector<std::uint8_t>{0x70, c.channel_code}));
        EXPECT_EQ(code, c.code) << c.channel << "/" << c.range;
    }
}

TEST_F(ImmediateIo, SingleConversionArgumentsAndAcquisition) {
    std::int16_t code = 5;
    // Channels end at 15 and ranges at 13. The three calls below step outside and must leave this
    // count as it is.
    const std::int64_t sent = KorvexSim_Unit_Requests(0, -1);
    EXPECT_EQ(Korvex_Single_Sample(0, 16, 0, &code), KORVEX_STATUS_BAD_PARAMETER);
    EXPECT_EQ(Korvex_Single_Sample(0, 0, 14, &code), KORVEX_STATUS_BAD_PARAMETER);
    EXPECT_EQ(Korvex_Single_Sample(0, 0xFF, 0, &code), KORVEX_STATUS_BAD_PARAMETER);
    EXPECT_EQ(KorvexSim_Unit_Requests(0, -1), sent);

    SamplingSettings s = Settings_Make({{0, 0}}, TRIGGER_SOFTWARE, 1000, 0, 100);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    // Only conversion requests are counted, because the acquisition may send requests of its own
    // meanwhile.
    const std::int64_t converts = KorvexSim_Unit_Requests(0, 0x70);
    EXPECT_EQ(Korvex_Single_Sample(0, 3, 3, &code), KORVEX_STATUS_BUSY);
    // A bad channel is reported as such even while the unit is busy, so the arguments are tested
    // before the acquisition.
    EXPECT_EQ(Korvex_Single_Sample(0, 16, 3, &code), KORVEX_STATUS_BAD_PARAMETER);
    EXPECT_EQ(KorvexSim_Unit_Requests(0, 0x70), converts);
    EXPECT_EQ(code, 5);
    // The ports work during acquisition.
    std::uint8_t in = 0;
    EXPECT_EQ(Korvex_Pio_Write(0, 2), KORVEX_STATUS_OK);
    EXPECT_EQ(Korvex_Pio_Read(0, &in), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Sampling_Stop(0), KORVEX_STATUS_OK);
    EXPECT_EQ(Korvex_Single_Sample(0, 3, 3, &code), KORVEX_STATUS_OK);  // ended: allowed again
}

}  // namespace
}  // namespace korvex::testing
