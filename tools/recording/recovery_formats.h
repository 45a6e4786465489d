/* SPDX-License-Identifier: MIT */
// What recording_recovery.cpp takes from each format's recovery, and what
// they share.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "recording_recovery.h"

namespace korvex::tool {

// A recording holds at most this many list positions, the length of a scan
// list. A file that claims more (or none) is not one of ours: its rows are
// not taken, rather than sized from a number the file gives.
inline constexpr long long RECORDING_POSITIONS_MAX = 16;

// The HDF5 writer's chunks hold at most this many scans; a larger chunk
// would be read into memory whole.
inline constexpr long long RECOVERY_CHUNK_SCANS_MAX = 1 << 20;

bool Csv_Partial_Finish(const std::filesystem::path& partial,
                        const std::vector<recording::MetadataField>* fields,
                        RecoveredRecording* result, std::string* error);

// npy and bin: rows of a fixed size.
bool Rows_Partial_Finish(SampleFormat format, const std::filesystem::path& partial,
                         const std::vector<recording::MetadataField>* fields,
                         RecoveredRecording* result, std::string* error);

// Fails in a build without libhdf5.
bool Hdf5_Recover(const std::filesystem::path& partial, const std::filesystem::path& target,
                  RecoveredRecording* result, std::string* error);

// std::fopen of a path, with its wide name on Windows as OutputFile opens it.
std::FILE* File_Open(const std::filesystem::path& path, const char* mode);

// `file` + `suffix`, as "run.npy.partial" + ".json".
std::filesystem::path Path_With(const std::filesystem::path& file, const char* suffix);

// Sets `key` to `value`, where it is among `fields`.
void Field_Set(std::vector<recording::MetadataField>* fields, const std::string& key,
               const recording::MetadataValue& value);

// The value of `key` (null when it is not among `fields`).
recording::MetadataValue Field_Get(const std::vector<recording::MetadataField>& fields,
                                   const std::string& key);

// Gives the metadata of a recovered file `rows` scans; where the file said
// it held another number, the recording was cut short: interrupted, by
// INTERRUPTED_BY_NOT_CLOSED unless the file says why.
void Fields_Finish(std::vector<recording::MetadataField>* fields, int64_t rows);

// Renames `from` to `to`, copying where a rename cannot (another file system).
bool File_Move(const std::filesystem::path& from, const std::filesystem::path& to,
               std::string* error);

}  // namespace korvex::tool
