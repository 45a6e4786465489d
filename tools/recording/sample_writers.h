/* SPDX-License-Identifier: MIT */
// The writers behind Sample_Writer_Make, one file each.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "sample_writer.h"
#include "scan_block.h"

namespace korvex::tool {

// A file writer: both ways of being given scans come to Block_Write.
class BlockWriter : public SampleWriter {
public:
    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) final {
        return Block_Write(ScanBlock::Planar(codes, block_length, delivered));
    }
    bool Rows_Write(std::span<const int16_t> rows) final {
        return Block_Write(ScanBlock::Rows(rows, positions_));
    }

protected:
    using SampleWriter::SampleWriter;
    virtual bool Block_Write(const ScanBlock& block) = 0;
};

std::unique_ptr<SampleWriter> Csv_Writer_Make(OutputFile* output, const RecordingLayout& layout,
                                              const recording::RecordingMetadata* metadata);
std::unique_ptr<SampleWriter> Bin_Writer_Make(OutputFile* output, const RecordingLayout& layout,
                                              const recording::RecordingMetadata* metadata);
std::unique_ptr<SampleWriter> Npy_Writer_Make(OutputFile* output, const RecordingLayout& layout,
                                              const recording::RecordingMetadata* metadata);
// Null in a build without libhdf5.
std::unique_ptr<SampleWriter> Hdf5_Writer_Make(OutputFile* output, const RecordingLayout& layout,
                                               const recording::RecordingMetadata* metadata);
bool Hdf5_Writer_Available();

}  // namespace korvex::tool
