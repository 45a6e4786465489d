/* SPDX-License-Identifier: MIT */
// An unfinished recording made whole: FILE.partial, left by a recorder that
// was killed (or by a write failure), with FILE.partial.json beside an npy
// or bin one. Every format's file on disk is a prefix of what its writer
// wrote, flushed at least once a second (sample_writer.h), so what it holds
// is every scan flushed, perhaps a torn last row, and metadata that says it
// was not closed:
//   csv  the rows up to the last line break; the keys known only at the end
//        are written after them, as the writer's End does.
//   npy  whole rows after the 128-byte header, whose shape is set to them.
//   bin  whole rows of the size the sidecar in progress gives.
//   h5   the datasets as the last flush left them, copied chunk by chunk to
//        a new file up to the first chunk that does not read back whole.
// A recovered file says `interrupted`, with `interrupted_by` why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "output_file.h"
#include "recording_metadata.h"
#include "sample_writer.h"

namespace korvex::tool {

struct RecoveredRecording {
    SampleFormat format = SampleFormat::Csv;
    int64_t scans = 0;          // the rows of the whole file
    int64_t bytes_dropped = 0;  // a torn last row
    bool has_metadata = true;   // false: a csv without comment lines, an npy without its sidecar
};

// The format of a recording file by its first bytes, or by the sidecar in
// progress beside it (bin). Nothing, with the reason in `error`, for a file
// that is none of the tool's.
std::optional<SampleFormat> Recording_Format_Sniff(const std::filesystem::path& file,
                                                   std::string* error);

// Makes the csv, npy or bin recording `partial` whole where it is. `fields`:
// the metadata to give it (a write failure's, SampleWriter::Failure_Fields);
// null: its own, with `scans` its rows (and, for a csv, which has no
// metadata in progress, interrupted by INTERRUPTED_BY_NOT_CLOSED). False,
// with the reason in `error`, when the file cannot be read or its metadata
// cannot be written (a full disk): what could be cut is cut.
bool Partial_Finish(SampleFormat format, const std::filesystem::path& partial,
                    const std::vector<recording::MetadataField>* fields, RecoveredRecording* result,
                    std::string* error);

// `korvex recover`: `partial` made whole and put under `target` (an npy or
// bin file's sidecar as `target`.json); `partial` is gone afterwards.
bool Recording_Recover(const std::filesystem::path& partial, const std::filesystem::path& target,
                       RecoveredRecording* result, std::string* error);

// After a write failure, which the caller has reported: keeps the unfinished
// file with what reached the disk, made whole as far as the disk allows, its
// metadata saying interrupted and `why`, and says on stderr where it is.
// Stdout, a device, a pipe or a file of no scan is discarded instead.
void Recording_Keep(SampleWriter* writer, OutputFile* output, const std::string& why);

}  // namespace korvex::tool
