/* SPDX-License-Identifier: MIT */
// The analogue signal on one input channel, in volts, as a function of time.
// Noise comes from a deterministic generator, restarted by every Set, so a
// run of conversions repeats exactly.
#pragma once

#include <cstdint>

#include "simulator/unit_model.h"

namespace korvex::sim {

class SignalSource {
public:
    // `seed` tells the noise of different channels apart.
    void Set(const SignalSpec& spec, std::uint64_t seed);
    const SignalSpec& Spec() const { return spec_; }

    // The voltage at `t` seconds (since the unit was made). Each call draws
    // once from the noise generator when the signal is noise.
    double Volts(double t);

private:
    SignalSpec spec_{};
    std::uint64_t noise_state_ = 0;
};

// The signals a unit starts with: different on every channel, DC on
// channels 0 to 3 (listed in docs/simulator.md).
SignalSpec Default_Signal(unsigned channel);

}  // namespace korvex::sim
