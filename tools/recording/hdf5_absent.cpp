// SPDX-License-Identifier: MIT
// A build without libhdf5 (the Windows cross-build, say) writes no h5 files.
#include "sample_writers.h"

namespace korvex::tool {

std::unique_ptr<SampleWriter> Hdf5_Writer_Make(OutputFile*, const RecordingLayout&,
                                               const recording::RecordingMetadata*) {
    return nullptr;
}

bool Hdf5_Writer_Available() { return false; }

}  // namespace korvex::tool
