/* SPDX-License-Identifier: MIT */
// Calibration arithmetic: the per-range offset and gain derived from a
// calibration block, and the conversion of a raw word into a 12-bit code.
// Pure functions, header-only, so that the simulated unit computes its raw
// words with exactly the arithmetic the library converts them with.
//
// Block layout (128 bytes; words unsigned 16-bit, low byte first):
//   bytes 0..2        "CAL" signature (byte 3 is not part of the test)
//   bytes 14+4h, 15+4h  cal_zero[h], range setting h = 0..6
//   bytes 16+4h, 17+4h  cal_span[h]
//   everything else   not read
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace korvex {

inline constexpr int RANGE_COUNT = 14;
inline constexpr int RANGE_SETTINGS = 7;
inline constexpr std::size_t CAL_BLOCK_BYTES = 128;
// The derivation reads nothing at or beyond this byte.
inline constexpr std::size_t CAL_BLOCK_USED_BYTES = 42;

struct RangeCoefficients {
    std::int32_t offset[RANGE_COUNT];
    double gain[RANGE_COUNT];
};

inline bool Calibration_Signature_Present(const std::uint8_t* block) {
    return block[0] == 'C' && block[1] == 'A' && block[2] == 'L';
}

inline std::int32_t Calibration_Word(const std::uint8_t* block, std::size_t at) {
    return static_cast<std::int32_t>(block[at] | (block[at + 1] << 8));
}

// Ranges 0..3: code 0 at Z-S, 2048 at Z, 4096 at Z+S. 4..6: the same, falling.
// Ranges 7..10: code 0 at Z, 4096 at Z+S. 11..13: code 0 at Z, 4096 at Z-S.
// The gains of ranges 0..6 are the quotient times 0.5 (exact in double), so
// they equal +-2048/S to the last bit; a span of 0 gives an infinite gain.
inline RangeCoefficients Coefficients_Derive(const std::uint8_t* block) {
    RangeCoefficients c{};
    for (int h = 0; h < RANGE_SETTINGS; ++h) {
        const std::int32_t zero = Calibration_Word(block, 14 + 4 * h);
        const std::int32_t span = Calibration_Word(block, 16 + 4 * h);
        const bool falling = h >= 4;
        const double full = (falling ? -4096.0 : 4096.0) / static_cast<double>(span);
        c.offset[h] = falling ? zero + span : zero - span;
        c.gain[h] = full * 0.5;
        c.offset[h + RANGE_SETTINGS] = zero;
        c.gain[h + RANGE_SETTINGS] = full;
    }
    return c;
}

// What a block without the signature gives: the derivation with every zero
// and span word 0x4000.
inline RangeCoefficients Coefficients_Default() {
    RangeCoefficients c{};
    for (int r = 0; r < RANGE_COUNT; ++r) {
        const int h = r % RANGE_SETTINGS;
        const bool high = r >= RANGE_SETTINGS;
        const bool falling = h >= 4;
        c.offset[r] = high ? 0x4000 : (falling ? 0x8000 : 0);
        const double magnitude = high ? 0.25 : 0.125;
        c.gain[r] = falling ? -magnitude : magnitude;
    }
    return c;
}

// One conversion: mask bit 15, one subtraction, one multiplication by the
// stored gain, truncation toward zero, clamp to 0..4095. A non-finite product
// (span 0) gives 0. Every product of derived coefficients fits in int32
// (15-bit raw, 16-bit calibration words); one that does not, from a gain no
// block yields, gives 0 too, as the x86 truncation's out-of-range value
// does in the worker's kernels.
inline std::int16_t Code_From_Raw(std::int32_t offset, double gain, std::uint16_t word) {
    const std::int32_t raw = word & 0x7FFF;
    const double p = static_cast<double>(raw - offset) * gain;
    if (!(std::fabs(p) < 2147483648.0)) return 0;
    const std::int32_t t = static_cast<std::int32_t>(p);
    return static_cast<std::int16_t>(t > 4095 ? 4095 : (t < 0 ? 0 : t));
}

}  // namespace korvex
