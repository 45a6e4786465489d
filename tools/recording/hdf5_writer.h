/* SPDX-License-Identifier: MIT */
// A recording as an HDF5 file, written as the scans come:
//   /codes  int16 (scans, positions), the codes as the library delivers them
//   /volts  float64 (scans, positions), when a range table is known
// both chunked (Hdf5_Chunk_Scans), deflate level 4 with a Fletcher-32
// checksum per chunk, extendible along the scans, and the metadata as root
// attributes: ints as int64, floats as float64, bools as uint8 0/1, strings
// as variable-length UTF-8, lists as 1-D arrays; a null key has no
// attribute. Appended scans are on disk after Flush and Close; attributes
// written again replace the earlier ones.
//
// A compressed chunk written again takes new space, and libhdf5 may give
// the old space to what comes next: a chunk that a flush left incomplete
// and later writes completed can be overwritten on disk before the next
// flush says where it went. The sample writer therefore flushes where a
// chunk ends, and the checksum lets a reader of a killed file (recovery)
// tell such a chunk from scans.
//
// Built only where libhdf5 is (KORVEX_HAVE_HDF5).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "recording_metadata.h"

namespace korvex::recording {

constexpr int64_t HDF5_CHUNK_SCANS = 1024;
constexpr unsigned HDF5_DEFLATE_LEVEL = 4;

// The scans of a chunk: HDF5_CHUNK_SCANS, or as many as the unit's clock
// gives in `fill_us` at `interval_us` (a power of two, 1 at least) when that
// is fewer, so that a chunk fills between two flushes. With the external
// clock (`interval_us` 0) the rate is not known: HDF5_CHUNK_SCANS.
int64_t Hdf5_Chunk_Scans(int64_t interval_us, int64_t fill_us);

class Hdf5Writer {
public:
    Hdf5Writer() = default;
    Hdf5Writer(const Hdf5Writer&) = delete;
    Hdf5Writer& operator=(const Hdf5Writer&) = delete;
    ~Hdf5Writer();  // closes what is still open, ignoring failures

    // Creates (or replaces) the file with empty datasets of `positions`
    // columns in chunks of `chunk_scans`; /volts only when `volts`.
    bool Open(const std::filesystem::path& path, int positions, bool volts, int64_t chunk_scans,
              std::string* error);

    // Appends `scans` rows. `codes` (and `volts`, when the file has /volts)
    // hold them row after row: scan s, position k at s * positions + k.
    bool Append(const int16_t* codes, const double* volts, int64_t scans, std::string* error);

    // Writes every field as a root attribute, replacing one of the same key;
    // a null field removes its attribute.
    bool Attributes_Write(const std::vector<MetadataField>& fields, std::string* error);

    // Puts everything written so far on disk.
    bool Flush(std::string* error);

    bool Close(std::string* error);

    int64_t Scans() const { return scans_; }
    int64_t Chunk_Scans() const { return chunk_scans_; }
    bool Is_Open() const { return file_ >= 0; }

private:
    bool Dataset_Append(int64_t dataset, int64_t type, const void* data, int64_t scans);

    int64_t file_ = -1;  // hid_t values, kept as int64_t to leave hdf5.h out of this header
    int64_t codes_ = -1;
    int64_t volts_ = -1;
    int positions_ = 0;
    int64_t chunk_scans_ = HDF5_CHUNK_SCANS;
    int64_t scans_ = 0;
    std::filesystem::path path_;
};

}  // namespace korvex::recording
