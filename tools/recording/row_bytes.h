/* SPDX-License-Identifier: MIT */
// Scans as the library delivers them (planar) turned into a file's rows:
// interleaved, little-endian int16 codes or float64 volts. Shared by the bin
// and npy writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvex::tool {

// Little-endian whatever the host's byte order: int16 codes or float64 volts.
class RowBytes {
public:
    explicit RowBytes(bool volts) : volts_(volts) {}

    template <typename VoltsOf>
    void Append(const int16_t* codes, int32_t block_length, int32_t delivered, int positions,
                VoltsOf volts_of) {
        for (int32_t s = 0; s < delivered; ++s) {
            for (int k = 0; k < positions; ++k) {
                const int16_t code = codes[static_cast<std::size_t>(k) * block_length + s];
                if (volts_) {
                    uint64_t bits = 0;
                    const double volts = volts_of(k, code);
                    std::memcpy(&bits, &volts, sizeof bits);
                    for (int b = 0; b < 8; ++b)
                        bytes_.push_back(static_cast<unsigned char>(bits >> (8 * b)));
                } else {
                    const auto word = static_cast<uint16_t>(code);
                    bytes_.push_back(static_cast<unsigned char>(word & 0xFF));
                    bytes_.push_back(static_cast<unsigned char>(word >> 8));
                }
            }
        }
    }
    void Clear() { bytes_.clear(); }
    const std::vector<unsigned char>& Bytes() const { return bytes_; }

private:
    bool volts_;
    std::vector<unsigned char> bytes_;
};

}  // namespace korvex::tool
