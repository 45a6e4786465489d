// SPDX-License-Identifier: MIT
// A build without libhdf5 (the Windows cross-build, say) writes no h5 files.
#include "recovery_formats.h"
#include "sample_writers.h"

namespace korvex::tool {

std::unique_ptr<SampleWriter> Hdf5_Writer_Make(OutputFile*, const RecordingLayout&,
                                               const recording::RecordingMetadata*) {
    return nullptr;
}

bool Hdf5_Writer_Available() { return false; }

bool Hdf5_Recover(const std::filesystem::path&, const std::filesystem::path&, RecoveredRecording*,
                  std::string* error) {
    *error = "HDF5 files are not in this build of korvex (built without libhdf5)";
    return false;
}

}  // namespace korvex::tool
