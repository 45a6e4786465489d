/* SPDX-License-Identifier: MIT */
// The output of an acquisition from the command line, as acquire writes it
// for one unit and for a group: its format, its opening and its end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "acquire_options.h"
#include "acquisition_run.h"
#include "output_file.h"
#include "recording_metadata.h"
#include "sample_writer.h"

namespace korvex::tool {

// The format --format or the --output name gives; EXIT_OK, else the usage
// error said (HDF5 or binary samples that would go to stdout or a terminal).
int Format_Choose(const AcquireOptions& options, SampleFormat* format);

// Opens the output (an HDF5 file is only reserved: its writer creates it).
int Output_Open(const AcquireOptions& options, SampleFormat format, OutputFile* output);

// What a run wrote, as the output's final keys record it.
struct RunTally {
    int64_t fetched = 0;
    bool overflowed = false;
    int64_t trigger_index = -1;  // none
};

// Ends the output as the run ended: discarded after a failed write, else
// completed with the metadata as it stands now, committed, and for npy and
// bin given its sidecar. Nothing when the output is complete; else the exit
// code to end with.
std::optional<int> Output_End(const RunTally& run, Ending ending, SampleFormat format,
                              std::unique_ptr<SampleWriter>* writer, OutputFile* output,
                              recording::RecordingMetadata* metadata);

}  // namespace korvex::tool
