/* SPDX-License-Identifier: MIT */
// A file writer on a thread of its own behind a bounded queue: the caller
// (the fetches of acquire, the stream of record) hands it each block and
// goes on at once, so that a write that takes long (HDF5's compression, a
// disk that stalls) no longer holds the caller back.
//
// Begin and End run on the caller's thread, the writer's thread between
// them. A block is copied into the queue with the triggering scan's index
// and, at most every METADATA_STEP, the metadata as they stand when it is
// given: what the file's flushes say goes with the scans they put on disk,
// and the caller may change its metadata while the thread writes. The
// writer flushes on its thread as the same writer would on the caller's, so
// a recorder killed at any moment leaves a file that recovery makes whole
// with every scan of its last flush; what was still queued is lost with it.
//
// A queue that fills means that the writer cannot keep up with the scans.
// That is said once a run (a warning), and the caller then waits for room:
// the scans pile up where they come from (the unit's sample memory, the
// stream's buffers) and what overflows there is lost and reported as every
// loss is, with the rows of the file and the triggering scan's index kept
// true. A failure of the writer reaches the caller at its next call.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "sample_writer.h"

namespace korvex::tool {

// The codes the queue holds at most: 4 s at 8 M values/s, 64 MiB.
inline constexpr std::size_t WRITER_QUEUE_VALUES = std::size_t{32} << 20;

inline constexpr std::chrono::milliseconds METADATA_STEP{100};

// A writer of `format` as Sample_Writer_Make makes it, on a thread of its
// own. `metadata` must outlive it, as there.
std::unique_ptr<SampleWriter> Writer_Thread_Make(SampleFormat format, OutputFile* output,
                                                 const RecordingLayout& layout,
                                                 const recording::RecordingMetadata* metadata,
                                                 std::size_t queue_values = WRITER_QUEUE_VALUES);

}  // namespace korvex::tool
