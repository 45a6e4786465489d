/* SPDX-License-Identifier: MIT */
// A block of scans as a writer reads it, in either layout a writer is given:
// the library's planar blocks (position k's codes from codes[k *
// block_length]) or rows (scan s, position k at s * positions + k), which is
// how a stream's body and every file lay them out. A writer that finds rows
// where its file keeps rows writes them as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvex::tool {

struct ScanBlock {
    const int16_t* codes = nullptr;
    int32_t scans = 0;
    std::size_t scan_step = 1;      // from one scan to the next, in codes
    std::size_t position_step = 1;  // from one position to the next, in codes

    int16_t Code(int32_t scan, int position) const {
        return codes[static_cast<std::size_t>(scan) * scan_step +
                     static_cast<std::size_t>(position) * position_step];
    }

    // True when the codes stand as the rows of `positions` values a file
    // holds, one scan after the other with nothing between.
    bool Is_Rows(int positions) const {
        return (positions <= 1 || position_step == 1) &&
               (scans <= 1 || scan_step == static_cast<std::size_t>(positions));
    }

    static ScanBlock Planar(const int16_t* codes, int32_t block_length, int32_t delivered) {
        return {codes, delivered, 1, static_cast<std::size_t>(block_length)};
    }
    // `rows` holds whole scans of `positions` codes.
    static ScanBlock Rows(std::span<const int16_t> rows, int positions) {
        const auto width = static_cast<std::size_t>(positions);
        return {rows.data(), static_cast<int32_t>(width == 0 ? 0 : rows.size() / width), width, 1};
    }
};

}  // namespace korvex::tool
