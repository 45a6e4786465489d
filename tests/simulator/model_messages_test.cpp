// SPDX-License-Identifier: MIT
// The unit model's answers to each message, byte by byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "calibration/coefficients.h"
#include "korvex_sim.h"
#include "model_helpers.h"
#include "simulator/input_scaling.h"
#include "simulator/signal_source.h"

namespace korvex::sim::testing {
namespace {

// The fields not set here keep SignalSpec's defaults. They do not matter for a DC source, whose
// voltage is the offset alone: SignalShapes gives one an amplitude of 3.0 and still expects -1.5.
SignalSpec Dc(double volts) {
    SignalSpec s;
    s.kind = KORVEX_SIM_DC;
    s.offset_v = volts;
    return s;
}

// Ask returns an optional, so a missing reply compares unequal to the expected bytes and fails the
// test like a wrong one.
TEST(ModelMessages, IdentifyAnswersTheIdByteWhateverTheSecondRequestByte) {
    UnitModel unit(7);
    EXPECT_EQ(Ask(unit, {0xF0, 0x00}), (Bytes{7, 0}));
    EXPECT_EQ(Ask(unit, {0xF0, 0x5A}), (Bytes{7, 0}));
    unit.Id_Set(200);
    EXPECT_EQ(Ask(unit, {0xF0, 0x00}), (Bytes{200, 0}));
}

// Each known command has an exact request length, and one byte too few or too many leaves it
// unanswered. The start rows sit either side of the 23 bytes that Start_Request builds.
TEST(ModelMessages, UnknownCommandsAndWrongLengthsGetNoReply) {
    // One row per command, its comment beside it.
    // clang-format off
    const Bytes silent[] = {
        {0x00},       {0x11},        {0xF1, 0x00},           // no such command
        {0xF0},       {0xF0, 0, 0},  {0x10, 0x00},           // identify, PIO read
        {0x20},       {0x70},        {0x70, 0x08, 0x00},     // PIO write, convert
        {0x60, 0x00}, {0x90, 0x00},  {0xB0, 0x00},           // status, stop, cal
        {0xA0, 0, 1}, {0xA0, 0, 0, 1, 0},                    // FIFO read
        Bytes(22, 0x80), Bytes(24, 0x80),                    // start
    };
    // clang-format on
    for (const Bytes& request : silent) {
        // A new unit for each row, because Ask reads the oldest queued reply: an answer left over
        // from one row would otherwise be blamed on the next.
        UnitModel unit(0);
        EXPECT_FALSE(Ask(unit, request).has_value())
            << "command " << int(request[0]) << " length " << request.size();
    }
}

// A unit answers in order: a reply nobody read stays ahead of the replies
// to later requests, until it is read, dropped or discarded.
TEST(ModelMessages, UnreadRepliesStayQueuedInOrder) {
    UnitModel unit(6);
    // The port value and the id differ, so the bytes read below tell which request each reply
    // belongs to.
    unit.Pio_Input_Set(0x5A);
    // The temporary vector lives until the end of this statement, so the pointer is good for the
    // call alone.
    unit.Request_Receive(Bytes{0x10}.data(), 1);
    unit.Request_Receive(Bytes{0x10, 0}.data(), 2);  // a wrong length: no reply
    unit.Request_Receive(Bytes{0xF0, 0}.data(), 2);
    EXPECT_EQ(unit.Replies_Queued(), 2u);
    std::uint8_t out[8] = {};
    // One read takes from one reply: the buffer has room for all three queued bytes, yet the reads
    // return 1 and then 2.
    EXPECT_EQ(unit.Reply_Read(out, sizeof out).length, 1u);
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(unit.Reply_Read(out, sizeof out).length, 2u);
    EXPECT_EQ(out[0], 6);

    // A dropped reply was never sent; a discard throws away what is queued.
    unit.Request_Receive(Bytes{0x10}.data(), 1);
    unit.Request_Receive(Bytes{0xF0, 0}.data(), 2);
    // The drop takes the oldest reply, the one-byte port read, which is why the next read finds
    // the two bytes of identify.
    EXPECT_TRUE(unit.Reply_Drop());
    EXPECT_EQ(unit.Reply_Read(out, sizeof out).length, 2u);
    EXPECT_FALSE(unit.Reply_Drop());
    unit.Request_Receive(Bytes{0x10}.data(), 1);
    unit.Request_Receive(Bytes{0xB0}.data(), 1);
    // The count is in bytes, not replies: one from the port read and 128 from the calibration
    // block.
    EXPECT_EQ(unit.Replies_Discard(), 1u + 128u);
    EXPECT_FALSE(unit.Reply_Read(out, sizeof out).pending);

    // A held reply is not there before its time, and holds up those behind it.
    unit.Request_Receive(Bytes{0x10}.data(), 1);
    unit.Request_Receive(Bytes{0xF0, 0}.data(), 2);
    // An hour ahead cannot pass while the test runs, so the result does not depend on how fast the
    // machine is.
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
    unit.Reply_Hold(later);
    EXPECT_EQ(unit.Reply_Arrival(), later);
    EXPECT_FALSE(unit.Reply_Read(out, sizeof out).pending);
    // A discard reaches only replies that have arrived. The held one and the one behind it both
    // survive, as the queue count shows.
    EXPECT_EQ(unit.Replies_Discard(), 0u);  // not in the pipe yet
    EXPECT_EQ(unit.Replies_Queued(), 2u);

    // At most eight wait: a ninth pushes the oldest out.
    UnitModel busy(1);
    // The requests would answer 0 to 8. The ninth pushes out the answer 0, so the first read gives
    // 1. It also shows that the port is sampled when the request arrives: sampled at the read, it
    // would give 8.
    for (std::uint8_t v = 0; v < 9; ++v) {
        busy.Pio_Input_Set(v);
        busy.Request_Receive(Bytes{0x10}.data(), 1);
    }
    EXPECT_EQ(busy.Replies_Queued(), 8u);
    EXPECT_EQ(busy.Reply_Read(out, 1).length, 1u);
    EXPECT_EQ(out[0], 1);
}

TEST(ModelMessages, AReadShorterThanTheReplyLeavesItsRestForTheNextRead) {
    UnitModel unit(3);
    unit.Request_Receive(Bytes{0xF0, 0}.data(), 2);
    // The 0xEE filling shows up any byte written past the capacity given to Reply_Read.
    std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    UnitModel::Reply r = unit.Reply_Read(out, 1);
    EXPECT_TRUE(r.pending);
    EXPECT_EQ(r.length, 1u);
    EXPECT_TRUE(r.more);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 0xEE);
    r = unit.Reply_Read(out, 4);
    EXPECT_EQ(r.length, 1u);
    // The offset tells where in the reply this part begins, here after the one byte already taken.
    EXPECT_EQ(r.offset, 1u);
    EXPECT_FALSE(r.more);
    EXPECT_EQ(out[0], 0);
    EXPECT_FALSE(unit.Reply_Read(out, 4).pending);  // used up
}

TEST(ModelMessages, DigitalPorts) {
    UnitModel unit(0);
    for (std::uint8_t value : {0x00, 0x5A, 0xFF}) {
        unit.Pio_Input_Set(value);
        EXPECT_EQ(Ask(unit, {0x10}), (Bytes{value}));
    }
    // Neighbouring values differ, so every write has to change the port. The 0 after the 3 shows
    // that a zero is stored too, not taken as nothing to do.
    for (std::uint8_t value : {3, 0, 1}) {
        const auto reply = Ask(unit, {0x20, value});
        ASSERT_TRUE(reply.has_value());
        // The write is acknowledged with one byte. Its value is left unchecked; the port itself is
        // what proves the write.
        EXPECT_EQ(reply->size(), 1u);
        EXPECT_EQ(unit.Pio_Output_Get(), value);
    }
}

TEST(ModelMessages, DefaultCalibrationBlockIsSignedWithPlausibleWordsPerRangeSetting) {
    UnitModel unit(0);
    const auto block = Ask(unit, {0xB0});
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(block->size(), 128u);
    EXPECT_TRUE(Calibration_Signature_Present(block->data()));
    const auto kept = unit.Calibration_Get();
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), block->begin()));
    // No word near 0x4000 can equal -1, so the first pass through the inequality below holds.
    std::int32_t previous_zero = -1;
    for (int h = 0; h < 7; ++h) {
        // Zero and span words alternate from byte 14, four bytes to a range setting. The last
        // pair, h = 6, fills bytes 38 to 41, so a block needs 42 bytes to hold them all.
        const std::int32_t zero = Calibration_Word(block->data(), 14 + 4 * h);
        const std::int32_t span = Calibration_Word(block->data(), 16 + 4 * h);
        EXPECT_NEAR(zero, 0x4000, 0x40) << h;
        EXPECT_NEAR(span, 0x4000, 0x100) << h;
        // Together these two keep a full-scale swing either way inside 15 bits, so inputs within
        // the range do not clamp. A zero and span of exactly 0x4000 would fail: their sum, 0x8000,
        // is one too many.
        EXPECT_GE(zero - span, 0) << h;
        EXPECT_LE(zero + span, 0x7FFF) << h;
        EXPECT_NE(zero, previous_zero) << h;
        previous_zero = zero;
    }
}

TEST(ModelMessages, CalibrationBlockAsSetIncludingShortAndEmpty) {
    UnitModel unit(0);
    Bytes block(128);
    // As 7 is odd, the 128 bytes all differ modulo 256, so a shifted or swapped byte cannot pass
    // unseen.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // The lengths shrink on one and the same unit, so the zeros expected past each length show
    // that bytes of the earlier, longer block are cleared.
    for (std::size_t length : {std::size_t{128}, std::size_t{41}, std::size_t{3}, std::size_t{0}}) {
        unit.Calibration_Set(block.data(), length);
        const auto reply = Ask(unit, {0xB0});
        ASSERT_TRUE(reply.has_value()) << length;  // an empty reply is still a reply
        EXPECT_EQ(*reply, Bytes(block.begin(), block.begin() + static_cast<long>(length)));
        const auto kept = unit.Calibration_Get();
        for (std::size_t i = 0; i < 128; ++i)
            ASSERT_EQ(kept[i], i < length ? block[i] : 0) << length << " at " << i;
    }
    // The vector holds just 128 bytes, so the length must be cut before anything is copied;
    // reading all 500 would run off its end.
    unit.Calibration_Set(block.data(), 500);  // more than a block: the first 128
    EXPECT_EQ(Ask(unit, {0xB0}), block);
}

// Raw words of single conversions: Z +- S * v / full scale with the block's
// words, and 0x4000 both when the library would fall back to its defaults.
TEST(ModelMessages, SingleConversionScalesVoltsByTheCalibrationTheLibraryUses) {
    Bytes custom(128, 0);
    custom[0] = 'C', custom[1] = 'A', custom[2] = 'L';
    for (int h = 0; h < 7; ++h) {
        // Every range setting gets its own pair of words, so using the pair of another setting
        // gives a wrong result. For h = 6 they are 0x3600 and 0x2300.
        const int zero = 0x3000 + 0x100 * h, span = 0x2000 + 0x80 * h;
        // Words are stored low byte first, the opposite of the conversion replies, which
        // Single_Convert reads high byte first.
        custom[14 + 4 * h] = zero & 0xFF, custom[15 + 4 * h] = zero >> 8;
        custom[16 + 4 * h] = span & 0xFF, custom[17 + 4 * h] = span >> 8;
    }
    Bytes unsigned_block = custom;
    // One changed letter spoils the signature while all the words stay valid, so the fallback to
    // 0x4000 can come from the signature alone.
    unsigned_block[0] = 'c';
    struct Case {
        const char* name;
        Bytes block;
        std::size_t length;
        bool words_used;
    } cases[] = {
        {"default", {}, 0, true},
        {"custom", custom, 128, true},
        {"custom, 42 bytes", custom, 42, true},
        {"custom, 41 bytes", custom, 41, false},  // too short for the last span word
        {"no signature", unsigned_block, 128, false},
    };
    for (const Case& c : cases) {
        UnitModel unit(0);
        // An empty block stands for leaving the unit's own default calibration in place, not for
        // setting a block of length zero.
        if (!c.block.empty()) unit.Calibration_Set(c.block.data(), c.length);
        const auto block = unit.Calibration_Get();
        for (int channel = 0; channel < 16; ++channel) {
            // The inputs run from -9.0 V on channel 0 to 7.5 V on channel 15, so both signs of the
            // swing are covered.
            const double volts = -9.0 + 1.1 * channel;
            unit.Signal_Set(static_cast<unsigned>(channel), Dc(volts));
            // Code_Of reduces the range modulo 7, so ranges h and h + 7 send the same request and
            // must give the same raw word.
            for (int range = 0; range < 14; ++range) {
                const int h = range % 7;
                const double zero =
                    c.words_used ? Calibration_Word(block.data(), 14 + 4 * h) : 0x4000;
                const double span =
                    c.words_used ? Calibration_Word(block.data(), 16 + 4 * h) : 0x4000;
                const double swing = span * volts / FULL_SCALE_V[h];
                // Settings 0 to 3 rise with the voltage and 4 to 6 fall. At half of full scale,
                // the custom block gives 12288 + 4096 = 16384 for h = 0 and 13312 - 4352 = 8960
                // for h = 4.
                const double exact = std::clamp(h < 4 ? zero + swing : zero - swing, 0.0, 32767.0);
                EXPECT_EQ(Single_Convert(unit, channel, range), std::lround(exact))
                    << c.name << " channel " << channel << " range " << range;
            }
        }
    }
}

// What the library makes of it: range h reads 2048 + 2048 v / FS, range
// h + 7 reads 4096 v / FS, with the coefficients the block gives.
TEST(ModelMessages, SingleConversionConvertsToTheDocumentedCodes) {
    UnitModel unit(0);
    // Derived from the block the unit itself holds, so the model's scaling and the library's
    // inverse of it are checked against each other.
    const RangeCoefficients coefficients = Coefficients_Derive(unit.Calibration_Get().data());
    struct Case {
        int channel, range;
        double volts;
    } cases[] = {{0, 0, 5.0},    {5, 2, 1.25},  {5, 9, 1.25}, {13, 2, -2.5},
                 {8, 7, 2.5},    {15, 13, 2.0}, {3, 4, -5.0}, {9, 11, 7.5},
                 {11, 3, 0.625}, {2, 10, 1.0},  {7, 6, 0.0},  {12, 12, 4.9}};
    for (const Case& c : cases) {
        unit.Signal_Set(static_cast<unsigned>(c.channel), Dc(c.volts));
        const int h = c.range % 7;
        // The lower seven ranges are bipolar with 0 V at mid-scale; the upper seven start at 0 V
        // and have twice the codes per volt. Half of full scale reads 3072 in the first kind and
        // 2048 in the second.
        const double expected = c.range < 7 ? 2048.0 + 2048.0 * c.volts / FULL_SCALE_V[h]
                                            : 4096.0 * c.volts / FULL_SCALE_V[h];
        const std::uint16_t word = Single_Convert(unit, c.channel, c.range);
        // The coefficients are indexed by the full range, 0 to 13. They are what tells h from h +
        // 7, since the raw word is the same for both.
        const int code =
            Code_From_Raw(coefficients.offset[c.range], coefficients.gain[c.range], word);
        // One code of tolerance leaves room for rounding, first to a raw word and then to a code.
        // The clamp is to the 12-bit span of codes.
        EXPECT_NEAR(code, std::clamp(expected, 0.0, 4095.0), 1.0)
            << "channel " << c.channel << " range " << c.range;
    }
}

TEST(ModelMessages, RawWordOverridesTheSignalAllSixteenBits) {
    UnitModel unit(0);
    for (std::uint16_t word : {0x0000, 0x7FFF, 0x8000, 0xFFFF, 0x8010}) {
        SignalSpec fixed;
        fixed.raw_fixed = true;
        fixed.raw_word = word;
        unit.Signal_Set(9, fixed);
        // Ranges 3 and 12 use settings 3 and 5, one rising and one falling, so neither direction
        // of scaling touches a fixed word.
        EXPECT_EQ(Single_Convert(unit, 9, 3), word);
        EXPECT_EQ(Single_Convert(unit, 9, 12), word);
    }
    unit.Signal_Set(9, Dc(0.0));  // a signal again
    // A computed word has at most 15 bits, so a clear top bit shows that the earlier 0xFFFF and
    // 0x8010 are no longer in force.
    EXPECT_EQ(Single_Convert(unit, 9, 0) & 0x8000, 0);
}

TEST(ModelMessages, VoltsBeyondTheFullScaleClampToFifteenBits) {
    UnitModel unit(0);
    unit.Signal_Set(0, Dc(1000.0));
    // The end at which a word clamps follows the direction of the setting: too high an input gives
    // 0x7FFF on rising settings such as 0 and 1, and 0 on falling ones such as 4 and 5.
    EXPECT_EQ(Single_Convert(unit, 0, 0), 0x7FFF);
    EXPECT_EQ(Single_Convert(unit, 0, 4), 0x0000);
    unit.Signal_Set(0, Dc(-1000.0));
    EXPECT_EQ(Single_Convert(unit, 0, 1), 0x0000);
    EXPECT_EQ(Single_Convert(unit, 0, 5), 0x7FFF);
}

TEST(ModelMessages, DefaultSignalsDifferPerChannelWithDcOnChannelZero) {
    EXPECT_EQ(Default_Signal(0).kind, KORVEX_SIM_DC);
    for (unsigned a = 0; a < 16; ++a)
        for (unsigned b = a + 1; b < 16; ++b) {
            const SignalSpec x = Default_Signal(a), y = Default_Signal(b);
            // A difference in any one of the four fields is enough to tell two channels apart.
            EXPECT_FALSE(x.kind == y.kind && x.amplitude_v == y.amplitude_v &&
                         x.frequency_hz == y.frequency_hz && x.offset_v == y.offset_v)
                << a << " and " << b;
        }
    // DC answers the same word every time.
    UnitModel unit(0);
    const std::uint16_t first = Single_Convert(unit, 0, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Single_Convert(unit, 0, 0), first);
}

TEST(ModelMessages, SignalShapes) {
    auto make = [](int kind, double amplitude, double frequency, double offset) {
        SignalSpec s;
        s.kind = kind;
        s.amplitude_v = amplitude;
        s.frequency_hz = frequency;
        s.offset_v = offset;
        return s;
    };
    // Times are in seconds. The ramp climbs from -amplitude to +amplitude once a period: at 1 Hz,
    // t = 2.75 is three quarters through, so -4 + 8 * 0.75 = 2. The square wave at 4 Hz repeats
    // every 0.25 s, which puts t = 1.05 at 0.05 into a period, in the high half.
    struct Case {
        SignalSpec spec;
        double t, volts;
    } cases[] = {
        {make(KORVEX_SIM_DC, 3.0, 5.0, -1.5), 0.37, -1.5},
        {make(KORVEX_SIM_SINE, 2.0, 10.0, 1.0), 0.025, 3.0},   // a quarter period
        {make(KORVEX_SIM_SINE, 2.0, 10.0, 1.0), 0.075, -1.0},  // three quarters
        {make(KORVEX_SIM_SQUARE, 2.0, 4.0, 0.5), 0.05, 2.5},   // first half: high
        {make(KORVEX_SIM_SQUARE, 2.0, 4.0, 0.5), 0.20, -1.5},  // second half: low
        {make(KORVEX_SIM_SQUARE, 2.0, 4.0, 0.5), 1.05, 2.5},   // periodic
        {make(KORVEX_SIM_RAMP, 4.0, 1.0, 0.0), 0.0, -4.0},
        {make(KORVEX_SIM_RAMP, 4.0, 1.0, 0.0), 0.5, 0.0},
        {make(KORVEX_SIM_RAMP, 4.0, 1.0, 0.0), 2.75, 2.0},
    };
    for (const Case& c : cases) {
        SignalSource source;
        source.Set(c.spec, 1);
        EXPECT_NEAR(source.Volts(c.t), c.volts, 1e-9) << "kind " << c.spec.kind << " t " << c.t;
    }
}

TEST(ModelMessages, NoiseIsBoundedAndRepeatsAfterEverySet) {
    SignalSpec noise;
    noise.kind = KORVEX_SIM_NOISE;
    noise.amplitude_v = 0.5;
    noise.offset_v = 2.0;
    SignalSource a, b;
    a.Set(noise, 42);
    b.Set(noise, 42);
    // Both start beyond the opposite end of the 1.5 to 2.5 band, so the first sample replaces
    // them.
    double low = 10, high = -10;
    for (int i = 0; i < 2000; ++i) {
        const double v = a.Volts(0.0);
        // One source stays at time 0 while the other's time advances. Their values agree because
        // each call draws the next of the sequence, so the number of calls matters and the time
        // does not.
        EXPECT_EQ(v, b.Volts(1.0 * i));  // deterministic, not a function of time
        low = std::min(low, v);
        high = std::max(high, v);
    }
    EXPECT_GE(low, 1.5);
    EXPECT_LE(high, 2.5);
    EXPECT_LT(low, 1.6);  // it does spread over the band
    EXPECT_GT(high, 2.4);
    // This source has already drawn 2000 values. Setting it again must restart the sequence for it
    // to match the new source below.
    a.Set(noise, 42);
    SignalSource c;
    c.Set(noise, 42);
    EXPECT_EQ(a.Volts(0.0), c.Volts(0.0));
}

TEST(ModelMessages, RequestsAreCountedPerCommandAndTheLastOneKept) {
    UnitModel unit(0);
    unit.Request_Receive(Bytes{0x10}.data(), 1);
    unit.Request_Receive(Bytes{0x20, 1}.data(), 2);
    unit.Request_Receive(Bytes{0x10}.data(), 1);
    unit.Request_Receive(Bytes{0x33, 1, 2}.data(), 3);  // no command, still received
    // An argument of -1 asks for the total over all commands, the unknown 0x33 included.
    EXPECT_EQ(unit.Requests(-1), 4);
    EXPECT_EQ(unit.Requests(0x10), 2);
    EXPECT_EQ(unit.Requests(0x20), 1);
    EXPECT_EQ(unit.Requests(0x33), 1);
    EXPECT_EQ(unit.Requests(0x60), 0);
    // The vector that held this request is long gone, so the unit must have kept its own copy of
    // all three bytes.
    EXPECT_EQ(unit.Last_Request(), (Bytes{0x33, 1, 2}));
}

}  // namespace
}  // namespace korvex::sim::testing
