#include "acquisition/block_convert.h"

#include <algorithm>
#include <cmath>

namespace korvex {
namespace {

void Codes_From_Values(const std::int32_t* __restrict values, std::int32_t scans,
                       std::int32_t offset, double gain, std::int16_t* __restrict codes) {
    for (std::int32_t j = 0; j < scans; ++j) {
        const std::int32_t t = static_cast<std::int32_t>(static_cast<double>(values[j] - offset) * gain);
        codes[j] = static_cast<std::int16_t>(t > 4095 ? 4095 : (t < 0 ? 0 : t));
    }
}

}  // namespace

void Block_Convert(const std::uint8_t* raw, int positions, int position, std::int32_t scans,
                   std::int32_t offset, double gain, std::int16_t* codes) {
    if (!std::isfinite(gain)) {
        std::fill(codes, codes + scans, std::int16_t{0});
        return;
    }
    std::int32_t values[BLOCK_CONVERT_SCANS];
    const std::uint8_t* word = raw + 2 * position;
    const std::size_t stride = 2 * static_cast<std::size_t>(positions);
    for (std::int32_t j = 0; j < scans; ++j, word += stride)
        values[j] = ((word[0] & 0x7F) << 8) | word[1];
    Codes_From_Values(values, scans, offset, gain, codes);
}

}  // namespace korvex
