/* SPDX-License-Identifier: MIT */
// The writers behind Sample_Writer_Make, one file each.
#pragma once

#include <memory>

#include "sample_writer.h"

namespace korvex::tool {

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
