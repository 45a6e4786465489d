// SPDX-License-Identifier: MIT
#include "simulator/signal_source.h"

#include <cmath>
#include <numbers>

#include "korvex_sim.h"

namespace korvex::sim {

namespace {

// splitmix64: small, fast, and the same sequence on every platform.
std::uint64_t Next_Random(std::uint64_t& state) {
    // The state steps by a constant, wrapping modulo 2^64, and the lines below scramble a copy of
    // it, so the scrambling never feeds back into the sequence.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Fraction of the period reached at t, 0 <= phase < 1.
double Phase(double t, double frequency_hz) {
    const double cycles = t * frequency_hz;
    // 2.75 cycles give 0.75; floor also keeps the result from going negative for a negative t.
    return cycles - std::floor(cycles);
}

}  // namespace

void SignalSource::Set(const SignalSpec& spec, std::uint64_t seed) {
    spec_ = spec;
    noise_state_ = seed;
}

double SignalSource::Volts(double t) {
    const double a = spec_.amplitude_v;
    switch (spec_.kind) {
        case KORVEX_SIM_SINE:
            return spec_.offset_v + a * std::sin(2.0 * std::numbers::pi * spec_.frequency_hz * t);
        case KORVEX_SIM_SQUARE:
            // High for the first half of the period: at 5 Hz and t = 0.15 s the phase is 0.75, so
            // the output is offset - a.
            return spec_.offset_v + (Phase(t, spec_.frequency_hz) < 0.5 ? a : -a);
        case KORVEX_SIM_RAMP:
            // Climbs from offset - a towards offset + a, then falls back at the next period.
            return spec_.offset_v + a * (2.0 * Phase(t, spec_.frequency_hz) - 1.0);
        case KORVEX_SIM_NOISE: {
            // The top 53 bits fill a double's mantissa exactly, giving unit in [0, 1) and noise
            // from offset - a up to, but not including, offset + a for a positive amplitude.
            const double unit = static_cast<double>(Next_Random(noise_state_) >> 11) * 0x1.0p-53;
            return spec_.offset_v + a * (2.0 * unit - 1.0);
        }
        // An unknown kind also answers its offset.
        case KORVEX_SIM_DC:
        default: return spec_.offset_v;
    }
}

SignalSpec Default_Signal(unsigned channel) {
    struct Row {
        int kind;
        double amplitude_v, frequency_hz, offset_v;
    };
    static constexpr Row DEFAULTS[16] = {
        {KORVEX_SIM_DC, 0.0, 0.0, 1.0},      // 0
        {KORVEX_SIM_DC, 0.0, 0.0, -2.0},     // 1
        {KORVEX_SIM_DC, 0.0, 0.0, 0.5},      // 2
        {KORVEX_SIM_DC, 0.0, 0.0, 0.0},      // 3
        {KORVEX_SIM_SINE, 1.0, 10.0, 0.0},   // 4
        {KORVEX_SIM_SINE, 5.0, 1.0, 0.0},    // 5
        {KORVEX_SIM_SQUARE, 2.0, 5.0, 0.0},  // 6
        {KORVEX_SIM_RAMP, 1.0, 2.0, 0.0},    // 7
        {KORVEX_SIM_NOISE, 0.1, 0.0, 0.0},   // 8
        {KORVEX_SIM_DC, 0.0, 0.0, 5.0},      // 9
        {KORVEX_SIM_SINE, 0.5, 50.0, 0.5},   // 10
        {KORVEX_SIM_SQUARE, 1.0, 1.0, 1.0},  // 11
        {KORVEX_SIM_RAMP, 4.0, 0.5, 0.0},    // 12
        {KORVEX_SIM_NOISE, 1.0, 0.0, 2.0},   // 13
        {KORVEX_SIM_DC, 0.0, 0.0, 9.0},      // 14
        {KORVEX_SIM_DC, 0.0, 0.0, -7.5},     // 15
    };
    // Channels past the table wrap round: 17 gets the row of channel 1.
    const Row& row = DEFAULTS[channel % 16];
    // Fields not assigned below keep the defaults of SignalSpec.
    SignalSpec spec;
    spec.kind = row.kind;
    spec.amplitude_v = row.amplitude_v;
    spec.frequency_hz = row.frequency_hz;
    spec.offset_v = row.offset_v;
    return spec;
}

}  // namespace korvex::sim
