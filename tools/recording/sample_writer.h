/* SPDX-License-Identifier: MIT */
// The output formats of an acquisition. Every writer takes scans as the
// library delivers them (planar: one block per list position) and writes
// them in fetch order, one row per scan; docs/file-formats.md describes the
// files in full:
//
//   csv  "# key: value" metadata lines, a header row
//        "scan,time_s,trigger,<one column per position>", one row per scan
//        (its index from 0, seconds from the triggering scan, 1 for the
//        triggering scan, the values), then the keys known only at the end
//        as trailing "# key: value" lines.
//   bin  raw little-endian values, interleaved: scan after scan, each scan's
//        positions in list order: int16 codes, or float64 volts. No header.
//   npy  a NumPy array of int16 codes ('<i2') or float64 volts ('<f8'),
//        shape (scans, positions).
//   h5   HDF5: /codes int16, /volts float64 with a range table, the metadata
//        as root attributes (hdf5_writer.h).
// An npy or bin file gets its metadata in a JSON sidecar (Sidecar_Write).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output_file.h"
#include "range_table.h"
#include "recording_metadata.h"

namespace korvex::tool {

enum class SampleFormat { Csv, Bin, Npy, Hdf5 };

// A value column's name: channel, range, the range's name from the table
// and the values' unit, as "ch4_r3 (±1.25 V) [V]" or "ch4_r3 [code]".
std::string Column_Name(int channel, int range, const ranges::RangeSpan* span, bool volts);

// True when this build writes the format (HDF5 needs libhdf5).
bool Sample_Format_Available(SampleFormat format);

// The format of an output: `name` (csv, bin, npy, h5 or hdf5) or, when it is
// empty, the one the output's extension names (.npy; .bin or .raw; .h5 or
// .hdf5; anything else csv). Returns what is wrong instead: a name that is
// none of these, or a format this build does not write.
std::optional<std::string> Sample_Format_Choose(const std::string& name, const std::string& output,
                                                SampleFormat* format);

struct RecordingLayout {
    std::vector<std::string> column_names;   // one per list position
    std::vector<ranges::RangeSpan> spans;    // one per list position with a range table, else empty
    bool volts = false;                      // values in volts (needs spans)
    bool time_column = true;                 // seconds from the trigger (internal clock only)
    int64_t interval_us = 0;
    bool header_comments = true;             // CSV: the metadata as comment lines
};

class SampleWriter {
public:
    virtual ~SampleWriter() = default;

    // Each step returns false after a failure, with Error() saying what.
    // Writes what precedes the first scan.
    virtual bool Begin() = 0;

    // Writes `delivered` scans; the codes of position k start at
    // codes[k * block_length].
    virtual bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) = 0;

    // Writes what follows the last scan, with the metadata as it stands then.
    virtual bool End() = 0;

    // The output index of the triggering scan, once known (-1: none).
    void Trigger_Index_Set(int64_t index) { trigger_index_ = index; }

    int64_t Scans_Written() const { return scans_written_; }
    const std::string& Error() const { return error_; }

protected:
    SampleWriter(OutputFile* output, const RecordingLayout& layout,
                 const recording::RecordingMetadata* metadata)
        : output_(output),
          layout_(layout),
          metadata_(metadata),
          positions_(static_cast<int>(layout.column_names.size())) {}

    // The metadata with what this writer knows best: the scans written and
    // the triggering scan's index.
    std::vector<recording::MetadataField> Fields() const;

    double Volts(int position, int16_t code) const;

    // False, with a message, when the output stream has failed (call right
    // after writing: OutputFile::Write_Check).
    bool Stream_Ok();

    OutputFile* output_;
    RecordingLayout layout_;
    const recording::RecordingMetadata* metadata_;
    int positions_;
    int64_t trigger_index_ = -1;
    int64_t scans_written_ = 0;
    std::string error_;
};

// `metadata` is the run's record; it must outlive the writer, which reads it
// at Begin and End (and at an HDF5 file's flushes).
std::unique_ptr<SampleWriter> Sample_Writer_Make(SampleFormat format, OutputFile* output,
                                                 const RecordingLayout& layout,
                                                 const recording::RecordingMetadata* metadata);

// Writes the metadata as JSON to `data_file` + ".json" (through a .partial
// file, renamed when complete). False with the reason in `error`.
bool Sidecar_Write(const std::filesystem::path& data_file,
                   const recording::RecordingMetadata& metadata, std::string* error);

}  // namespace korvex::tool
