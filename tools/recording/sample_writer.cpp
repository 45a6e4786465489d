// SPDX-License-Identifier: MIT
#include "sample_writer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "sample_writers.h"
#include "scan_block.h"

namespace korvex::tool {

// A null `span` leaves the range's name out, so channel 4 on range 3 in codes gives "ch4_r3
// [code]".
std::string Column_Name(int channel, int range, const ranges::RangeSpan* span, bool volts) {
    std::string name = "ch" + std::to_string(channel) + "_r" + std::to_string(range);
    if (span != nullptr) name += " (" + span->name + ")";
    return name + (volts ? " [V]" : " [code]");
}

bool Sample_Format_Available(SampleFormat format) {
    return format != SampleFormat::Hdf5 || Hdf5_Writer_Available();
}

// An explicit `name` wins over the extension. `*format` is untouched when the name is none of the
// known ones, but is already set when the build lacks the format, so a caller must go by the
// returned text and not by `*format`.
std::optional<std::string> Sample_Format_Choose(const std::string& name, const std::string& output,
                                                SampleFormat* format) {
    std::string chosen = name;
    if (chosen.empty()) {
        // The comparison is case-sensitive: "run.npy" gives npy, while "run.NPY" or a name without
        // an extension falls through to csv.
        const std::string extension = std::filesystem::path(output).extension().string();
        chosen = extension == ".npy"                            ? "npy"
                 : (extension == ".bin" || extension == ".raw") ? "bin"
                 : (extension == ".h5" || extension == ".hdf5") ? "h5"
                                                                : "csv";
    }
    if (chosen == "csv") *format = SampleFormat::Csv;
    else if (chosen == "bin") *format = SampleFormat::Bin;
    else if (chosen == "npy") *format = SampleFormat::Npy;
    else if (chosen == "h5" || chosen == "hdf5") *format = SampleFormat::Hdf5;
    else return "--format " + chosen + ": expected csv, bin, npy or h5";
    if (!Sample_Format_Available(*format)) {
        return std::string("HDF5 output is not in this build of korvex (built without libhdf5): "
                           "choose csv, npy or bin");
    }
    return std::nullopt;
}

// Transposes into a temporary planar block whose block length equals its scan count, so no gap
// lies between positions. With 2 positions and 3 scans, scan 1 of position 1 moves from rows[3] to
// planar[1 * 3 + 1] = planar[4].
bool SampleWriter::Rows_Write(std::span<const int16_t> rows) {
    const ScanBlock block = ScanBlock::Rows(rows, positions_);
    std::vector<int16_t> planar(static_cast<std::size_t>(block.scans) * positions_);
    for (int32_t s = 0; s < block.scans; ++s) {
        for (int k = 0; k < positions_; ++k) {
            planar[static_cast<std::size_t>(k) * block.scans + s] = block.Code(s, k);
        }
    }
    return Scans_Write(planar.data(), block.scans, block.scans);
}

// Works on a copy, so the caller's record is never altered. While no trigger index has been set
// (-1), the one in the record stands.
recording::RecordingMetadata SampleWriter::Now() const {
    recording::RecordingMetadata now = *metadata_;
    now.scans = scans_written_;
    if (trigger_index_ >= 0) now.trigger_index = trigger_index_;
    return now;
}

std::vector<recording::MetadataField> SampleWriter::Fields() const {
    return recording::Metadata_Fields(Now());
}

std::vector<recording::MetadataField> SampleWriter::Unfinished_Fields() const {
    return Failure_Fields(recording::INTERRUPTED_BY_NOT_CLOSED);
}

std::vector<recording::MetadataField> SampleWriter::Failure_Fields(const std::string& why) const {
    recording::RecordingMetadata now = Now();
    now.interrupted = true;
    now.interrupted_by = why;
    return recording::Metadata_Fields(now);
}

// With nothing written since the last flush this succeeds without touching the disk, so an idle
// recorder may call it as often as it likes.
bool SampleWriter::Flush_If_Due() {
    if (!flush_pending_ || Since_Flush() < RECORDING_FLUSH_PERIOD) return true;
    return Flush_Now();
}

// The time and the pending mark are reset before Flush runs, so the period counts from the start
// of a flush, and a failed one is not tried again until more scans are counted.
bool SampleWriter::Flush_Now() {
    flushed_at_ = std::chrono::steady_clock::now();
    flush_pending_ = false;
    return Flush();
}

bool SampleWriter::Flush() {
    if (output_ == nullptr || output_->Stream() == nullptr) return true;
    // The data goes out before the sidecar that counts it; the other order could leave a sidecar
    // claiming rows still in the stream's buffer. A failed fflush is picked up by Stream_Ok.
    std::fflush(output_->Stream());
    if (!Stream_Ok()) return false;
    if (!sidecar_in_progress_) return true;
    // Partial_Path() makes this the sidecar in progress, not the final one. The overload taking
    // fields is needed here, as it removes nothing.
    return Sidecar_Write(output_->Partial_Path(), Unfinished_Fields(), &error_);
}

// Counting comes first so that a flush due now records these scans in its metadata. The count
// therefore includes them even when the stream has failed.
bool SampleWriter::Rows_Written(int32_t delivered) {
    Rows_Count(delivered);
    return Stream_Ok() && Flush_If_Due();
}

void SampleWriter::Rows_Count(int64_t scans) {
    scans_written_ += scans;
    flush_pending_ = true;
}

// A steady clock keeps the period right when the system time is changed.
std::chrono::steady_clock::duration SampleWriter::Since_Flush() const {
    return std::chrono::steady_clock::now() - flushed_at_;
}

// Needs a non-null output_, which Flush tests before it gets here.
bool SampleWriter::Stream_Ok() { return output_->Write_Check(&error_); }

std::unique_ptr<SampleWriter> Sample_Writer_Make(SampleFormat format, OutputFile* output,
                                                 const RecordingLayout& layout,
                                                 const recording::RecordingMetadata* metadata) {
    switch (format) {
        case SampleFormat::Csv: return Csv_Writer_Make(output, layout, metadata);
        case SampleFormat::Bin: return Bin_Writer_Make(output, layout, metadata);
        case SampleFormat::Npy: return Npy_Writer_Make(output, layout, metadata);
        case SampleFormat::Hdf5: return Hdf5_Writer_Make(output, layout, metadata);
    }
    return nullptr;
}

// For a finished file: the sidecar in progress goes only once the final one is in place, so a kill
// in between leaves both rather than neither. For "run.npy" that is "run.npy.json" written, then
// "run.npy.partial.json" removed. A failed removal does not fail the call.
bool Sidecar_Write(const std::filesystem::path& data_file,
                   const recording::RecordingMetadata& metadata, std::string* error) {
    if (!Sidecar_Write(data_file, recording::Metadata_Fields(metadata), error)) return false;
    std::filesystem::path in_progress = data_file;
    in_progress += ".partial.json";
    std::error_code ignored;
    std::filesystem::remove(in_progress, ignored);
    return true;
}

// Serves finished and unfinished files alike, as the name follows from `data_file`:
// "run.npy.partial" gets "run.npy.partial.json".
bool Sidecar_Write(const std::filesystem::path& data_file,
                   const std::vector<recording::MetadataField>& fields, std::string* error) {
    std::filesystem::path target = data_file;
    target += ".json";
    OutputFile sidecar;
    if (!sidecar.Open(target.string(), true, error)) return false;
    const std::string text = recording::Metadata_Json(fields);
    std::fwrite(text.data(), 1, text.size(), sidecar.Stream());
    return sidecar.Commit(error);
}

}  // namespace korvex::tool
