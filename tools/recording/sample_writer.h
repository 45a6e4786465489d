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
//
// A file is put on disk as it is written (Flush_If_Due), with metadata that
// says it is unfinished (interrupted, INTERRUPTED_BY_NOT_CLOSED) until End:
// a recorder killed at any moment leaves a file that `korvex recover`
// (recording_recovery.h) makes whole with every scan flushed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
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
    std::vector<std::string> column_names;  // one per list position
    std::vector<ranges::RangeSpan> spans;   // one per list position with a range table, else empty
    bool volts = false;                     // values in volts (needs spans)
    bool time_column = true;                // seconds from the trigger (internal clock only)
    int64_t interval_us = 0;
    bool header_comments = true;  // CSV: the metadata as comment lines
};

// How often a writer puts what it has written on disk: all but the last
// moments of a killed recording are in its file.
constexpr std::chrono::milliseconds RECORDING_FLUSH_PERIOD{500};

class SampleWriter {
public:
    virtual ~SampleWriter() = default;

    // Each step returns false after a failure, with Error() saying what.
    // Writes what precedes the first scan.
    virtual bool Begin() = 0;

    // Writes `delivered` scans; the codes of position k start at
    // codes[k * block_length].
    virtual bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) = 0;

    // Writes whole scans given as rows: scan s, position k at
    // rows[s * positions + k] (a stream's block). The file writers write
    // rows they keep as rows from where they are; this default turns them
    // into a planar block for Scans_Write.
    virtual bool Rows_Write(std::span<const int16_t> rows);

    // Writes what follows the last scan, with the metadata as it stands then.
    virtual bool End() = 0;

    // The output index of the triggering scan, once known (-1: none).
    void Trigger_Index_Set(int64_t index) { trigger_index_ = index; }

    // The row whose time is 0 when the triggering scan is not in the file
    // (a recorder that joined a stream late: negative), for time_s.
    virtual void Time_Origin_Set(int64_t row) { time_origin_ = row; }

    // Puts everything written so far on disk now, as a flush that is due
    // would: a recorder does before it acknowledges what it has recorded,
    // so a writer that writes later (writer_thread.h) returns only once
    // every block given before the call is on disk.
    virtual bool Flush_Written() { return !Flush_Pending() || Flush_Now(); }

    // Puts what was written on disk when the last time is
    // RECORDING_FLUSH_PERIOD ago (the h5 writer: see there). Every
    // Scans_Write does; a caller that may go that long without writing calls
    // it while it waits.
    virtual bool Flush_If_Due();

    // After a failure: closes what the writer itself holds of the file,
    // leaving `fields` in it where the format keeps its metadata inside (h5).
    // Recording_Keep does the rest.
    virtual void Abandon(const std::vector<recording::MetadataField>& fields) { (void)fields; }

    // The metadata of a file kept after a failure: Fields() saying that the
    // run was interrupted, and `why`.
    std::vector<recording::MetadataField> Failure_Fields(const std::string& why) const;

    int64_t Scans_Written() const { return scans_written_; }
    const std::string& Error() const { return error_; }
    bool Failed() const { return !error_.empty(); }

protected:
    SampleWriter(OutputFile* output, const RecordingLayout& layout,
                 const recording::RecordingMetadata* metadata)
        : output_(output),
          layout_(layout),
          metadata_(metadata),
          positions_(static_cast<int>(layout.column_names.size())) {}

    // The metadata with what this writer knows best: the scans written and
    // the triggering scan's index. Unfinished_Fields: the same, saying that
    // the file is not closed, as the file says until End.
    std::vector<recording::MetadataField> Fields() const;
    std::vector<recording::MetadataField> Unfinished_Fields() const;

    // Puts everything written on disk: the data, then what a reader needs to
    // find it (the default: the stream flushed, and the sidecar in progress
    // when the writer keeps one).
    virtual bool Flush();
    bool Flush_Now();  // Flush, and the period starts again

    // After writing `delivered` scans to the stream: counts them, then
    // Stream_Ok and Flush_If_Due.
    bool Rows_Written(int32_t delivered);

    // Counts `scans` written, which the next flush puts on disk.
    void Rows_Count(int64_t scans);
    std::chrono::steady_clock::duration Since_Flush() const;
    bool Flush_Pending() const { return flush_pending_; }

    double Volts(int position, int16_t code) const {
        return ranges::Code_Volts(layout_.spans[static_cast<std::size_t>(position)], code);
    }

    // False, with a message, when the output stream has failed (call right
    // after writing: OutputFile::Write_Check).
    bool Stream_Ok();

    OutputFile* output_;
    RecordingLayout layout_;
    const recording::RecordingMetadata* metadata_;
    int positions_;
    int64_t trigger_index_ = -1;
    std::optional<int64_t> time_origin_;  // Time_Origin_Set
    int64_t scans_written_ = 0;
    std::string error_;
    // An npy or bin file's sidecar while the file is written: Partial_Path()
    // + ".json", with Unfinished_Fields() at every flush.
    bool sidecar_in_progress_ = false;

private:
    recording::RecordingMetadata Now() const;

    bool flush_pending_ = false;  // scans written since the last flush
    std::chrono::steady_clock::time_point flushed_at_;
};

// `metadata` is the run's record; it must outlive the writer, which reads it
// at Begin and End (and at an HDF5 file's flushes).
std::unique_ptr<SampleWriter> Sample_Writer_Make(SampleFormat format, OutputFile* output,
                                                 const RecordingLayout& layout,
                                                 const recording::RecordingMetadata* metadata);

// Writes the metadata as JSON to `data_file` + ".json" (through a .partial
// file, renamed when complete), and removes the sidecar the file had while
// it was written (`data_file` + ".partial.json"). False with the reason in
// `error`.
bool Sidecar_Write(const std::filesystem::path& data_file,
                   const recording::RecordingMetadata& metadata, std::string* error);
bool Sidecar_Write(const std::filesystem::path& data_file,
                   const std::vector<recording::MetadataField>& fields, std::string* error);

}  // namespace korvex::tool
