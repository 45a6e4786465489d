/* SPDX-License-Identifier: MIT */
// The output formats of an acquisition. Every writer takes scans as the
// library delivers them (planar: one block per list position) and writes
// them in fetch order:
//
//   csv  a header row "scan,trigger,ch<C>_r<R>,...", then one row per scan:
//        the scan's index in the output (from 0), 1 in the trigger column for
//        the triggering scan (0 otherwise), and the code of each position.
//   bin  raw little-endian signed 16-bit codes, interleaved: scan after scan,
//        each scan's positions in list order. No header.
//   npy  a NumPy array of int16 ('<i2'), shape (scans, positions).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"

namespace korvex::tool {

enum class SampleFormat { Csv, Bin, Npy };

class SampleWriter {
public:
    virtual ~SampleWriter() = default;

    // Writes what precedes the first scan.
    virtual void Begin() = 0;

    // Writes `delivered` scans; the codes of position k start at
    // codes[k * block_length].
    virtual void Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) = 0;

    // Writes what follows the last scan.
    virtual void End() = 0;

    // The output index of the triggering scan, once known (-1: none).
    void Trigger_Index_Set(int64_t index) { trigger_index_ = index; }

    int64_t Scans_Written() const { return scans_written_; }

protected:
    SampleWriter(OutputFile* output, int positions) : output_(output), positions_(positions) {}

    OutputFile* output_;
    int positions_;
    int64_t trigger_index_ = -1;
    int64_t scans_written_ = 0;
};

std::unique_ptr<SampleWriter> Sample_Writer_Make(SampleFormat format, OutputFile* output,
                                                 const std::vector<std::string>& column_names);

}  // namespace korvex::tool
