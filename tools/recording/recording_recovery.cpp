// SPDX-License-Identifier: MIT
#include "recording_recovery.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "console.h"
#include "recovery_formats.h"

namespace korvex::tool {
namespace {

// Completes recordings that were cut short, either right after a write failure in the same run or
// later from a partial file on disk. Both paths recognise the format from the first bytes, finish
// the file through the functions for that format, and share the small helpers for metadata fields
// and paths. Recording_Recover also moves the result to its final name, while Recording_Keep
// leaves it under the partial name and tells the user how to recover it.
const std::string HDF5_SIGNATURE = "\x89HDF\r\n\x1a\n";
const std::string NPY_MAGIC = "\x93NUMPY";

bool Starts_With(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix compares unequal, so an empty or very short file simply
    // matches nothing.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "the 120 scans written before the failure" or, for h5, whose scans on
// disk are known only by reading the file back, "what was flushed".
std::string Kept_Text(SampleFormat format, const RecoveredRecording& result) {
    if (format == SampleFormat::Hdf5) return "the scans flushed before the failure";
    return "the " + std::to_string(result.scans) + " scans written before the failure";
}

}  // namespace

std::FILE* File_Open(const std::filesystem::path& path, const char* mode) {
#if defined(_WIN32)
    // _wfopen wants a wide mode string; widening character by character is enough because modes
    // such as "rb" are ASCII.
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::filesystem::path Path_With(const std::filesystem::path& file, const char* suffix) {
    std::filesystem::path path = file;
    // Appends to the whole name and does not replace the extension: "run.npy.partial" with ".json"
    // becomes "run.npy.partial.json".
    path += suffix;
    return path;
}

void Field_Set(std::vector<recording::MetadataField>* fields, const std::string& key,
               const recording::MetadataValue& value) {
    for (recording::MetadataField& field : *fields) {
        // A key that is not in the list is not added, so the set and order of the fields stay as
        // they were.
        if (field.key == key) field.value = value;
    }
}

recording::MetadataValue Field_Get(const std::vector<recording::MetadataField>& fields,
                                   const std::string& key) {
    for (const recording::MetadataField& field : fields) {
        if (field.key == key) return field.value;
    }
    // A missing key and a key whose value is null look the same to the caller.
    return std::monostate{};
}

void Fields_Finish(std::vector<recording::MetadataField>* fields, int64_t rows) {
    // Json_Text compares values read back as JSON text (a sidecar) and typed ones alike.
    const bool as_said = recording::Json_Text(Field_Get(*fields, "scans")) == std::to_string(rows);
    Field_Set(fields, "scans", rows);
    if (as_said) return;
    Field_Set(fields, "interrupted", true);
    // A reason already recorded, such as the message of a write error, is kept.
    if (recording::Json_Text(Field_Get(*fields, "interrupted_by")) == "null") {
        Field_Set(fields, "interrupted_by", std::string(recording::INTERRUPTED_BY_NOT_CLOSED));
    }
}

bool File_Move(const std::filesystem::path& from, const std::filesystem::path& to,
               std::string* error) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) return true;
    // A rename fails between file systems, so the file is copied instead. The error of the rename
    // is kept apart in ec, because that is the one reported if the copy fails too.
    std::error_code copied;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, copied);
    if (copied) {
        std::filesystem::remove(to, copied);
        *error = "cannot move " + from.string() + " to " + to.string() + ": " + ec.message();
        return false;
    }
    // The copy is complete by now, so failing to remove the source leaves a duplicate but still
    // counts as success.
    std::filesystem::remove(from, ec);
    return true;
}

std::optional<SampleFormat> Recording_Format_Sniff(const std::filesystem::path& file,
                                                   std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    char head[32] = {};
    in.read(head, sizeof head);
    // A file shorter than the buffer ends the read early; gcount gives the bytes that did arrive,
    // and passing the length keeps zero bytes among them.
    const std::string start(head, static_cast<std::size_t>(in.gcount()));
    if (Starts_With(start, HDF5_SIGNATURE)) return SampleFormat::Hdf5;
    if (Starts_With(start, NPY_MAGIC)) return SampleFormat::Npy;
    // A csv begins with its first key, or with its header row when it has
    // no comment lines; neither is a plausible start of a bin file's values.
    if (Starts_With(start, "# format_version: ") || Starts_With(start, "scan,")) {
        return SampleFormat::Csv;
    }
    std::error_code ec;
    // Raw bin values carry no signature, so this format is tried last and is recognised only by
    // the sidecar next to the file.
    if (std::filesystem::exists(Path_With(file, ".json"), ec)) return SampleFormat::Bin;
    *error = file.string() + (start.empty() ? " is empty" : " is not a recording of korvex") +
             " (csv, npy, h5, or bin with its .json beside it)";
    return std::nullopt;
}

// Recording_Keep passes the fields it has in memory, while Recording_Recover passes null because
// it has only what is on disk.
bool Partial_Finish(SampleFormat format, const std::filesystem::path& partial,
                    const std::vector<recording::MetadataField>* fields, RecoveredRecording* result,
                    std::string* error) {
    result->format = format;
    if (format == SampleFormat::Csv) return Csv_Partial_Finish(partial, fields, result, error);
    return Rows_Partial_Finish(format, partial, fields, result, error);
}

bool Recording_Recover(const std::filesystem::path& partial, const std::filesystem::path& target,
                       RecoveredRecording* result, std::string* error) {
    const auto format = Recording_Format_Sniff(partial, error);
    if (!format) return false;
    result->format = *format;
    // HDF5 leaves here because its recovery is given the target as well, so the moves below do not
    // apply to it.
    if (*format == SampleFormat::Hdf5) return Hdf5_Recover(partial, target, result, error);
    if (!Partial_Finish(*format, partial, nullptr, result, error)) return false;
    const std::filesystem::path sidecar = Path_With(partial, ".json");
    std::error_code ec;
    // The sidecar goes first; if it cannot be moved, the samples keep their partial name.
    if (std::filesystem::exists(sidecar, ec) &&
        !File_Move(sidecar, Path_With(target, ".json"), error)) {
        return false;
    }
    return File_Move(partial, target, error);
}

void Recording_Keep(SampleWriter* writer, OutputFile* output, const std::string& why) {
    const std::filesystem::path partial = output->Partial_Path();
    // There is nothing to keep when the samples went to stdout or a device, or when no scan was
    // written.
    if (output->To_Stdout() || output->In_Place() || writer->Scans_Written() == 0) {
        output->Discard();
        std::error_code ignored;
        // Only a regular file has a partial name of its own from which the sidecar's name follows.
        if (!output->To_Stdout() && !output->In_Place()) {
            std::filesystem::remove(Path_With(partial, ".json"), ignored);
        }
        return;
    }
    const std::vector<recording::MetadataField> fields = writer->Failure_Fields(why);
    writer->Abandon(fields);
    // Closes the stream, so that buffered samples reach the file before it is read back below, and
    // gives up ownership, so that the destructor does not delete it.
    output->Abandon();
    RecoveredRecording result;
    std::string error;
    const auto format = Recording_Format_Sniff(partial, &error);
    // An HDF5 file is not completed here, only reported as kept; the recover command does the
    // rest. If the format is not recognised, finished is false and error already holds the reason.
    const bool finished = format && (*format == SampleFormat::Hdf5 ||
                                     Partial_Finish(*format, partial, &fields, &result, &error));
    const std::string recover = "`korvex recover " + partial.string() + "`";
    if (finished) {
        Console_Warning("kept " + Kept_Text(*format, result) + " in " + partial.string() + "; " +
                        recover + " makes " + output->Target_Path().string() + " of it");
    } else {
        Console_Warning("kept what was written before the failure in " + partial.string() +
                        "; it could not be completed (" + error + "): " + recover +
                        " completes it once there is room");
    }
}

}  // namespace korvex::tool
