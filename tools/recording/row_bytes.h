/* SPDX-License-Identifier: MIT */
// A block of scans (scan_block.h) as a file's rows: interleaved,
// little-endian int16 codes or float64 volts. Shared by the bin and npy
// writers. Codes that already stand as rows on a little-endian host are
// those bytes: they are written from where they are, without a copy.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "scan_block.h"

namespace korvex::tool {

// Stores `value` at `at` little-endian, whatever the host's byte order.
template <typename T>
inline void Little_Endian_Store(unsigned char* at, T value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, sizeof value);
    } else {
        unsigned char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        for (std::size_t b = 0; b < sizeof value; ++b) at[b] = bytes[sizeof value - 1 - b];
    }
}

class RowBytes {
public:
    explicit RowBytes(bool volts) : volts_(volts) {}

    // The block's rows, valid until the next call and while `block` is.
    template <typename VoltsOf>
    std::span<const unsigned char> Of(const ScanBlock& block, int positions, VoltsOf volts_of) {
        if (!volts_ && std::endian::native == std::endian::little && block.Is_Rows(positions)) {
            const std::size_t values = static_cast<std::size_t>(block.scans) * positions;
            return {reinterpret_cast<const unsigned char*>(block.codes), values * sizeof(int16_t)};
        }
        bytes_.clear();
        Append(block, positions, volts_of);
        return bytes_;
    }

    // Adds the block's rows to Bytes().
    template <typename VoltsOf>
    void Append(const ScanBlock& block, int positions, VoltsOf volts_of) {
        const std::size_t width = volts_ ? sizeof(double) : sizeof(int16_t);
        std::size_t at = bytes_.size();
        bytes_.resize(at + static_cast<std::size_t>(block.scans) * positions * width);
        unsigned char* out = bytes_.data();
        for (int32_t s = 0; s < block.scans; ++s) {
            for (int k = 0; k < positions; ++k, at += width) {
                const int16_t code = block.Code(s, k);
                if (volts_) Little_Endian_Store(out + at, static_cast<double>(volts_of(k, code)));
                else Little_Endian_Store(out + at, code);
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
