/* SPDX-License-Identifier: MIT */
// The header of the npy files the tool writes: NumPy format 1.0, padded to
// NPY_HEADER_BYTES, so that the shape can be written again in place as the
// rows come (npy_writer.cpp) and after a recorder was killed
// (recording_recovery.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvex::tool {

constexpr std::size_t NPY_HEADER_BYTES = 128;

// '<f8' values with `volts`, else '<i2' codes; shape (rows, positions).
std::string Npy_Header(bool volts, int64_t rows, int positions);

// The values of a header Npy_Header wrote: false when `header` (its first
// NPY_HEADER_BYTES bytes) is not one.
bool Npy_Header_Read(const std::string& header, bool* volts, int64_t* rows, int* positions);

}  // namespace korvex::tool
