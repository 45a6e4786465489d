// SPDX-License-Identifier: MIT
// An npy or bin recording cut short, made whole: its whole rows kept, a torn
// last one cut, the npy header's shape set to them, and the sidecar in
// progress (FILE.partial.json) given their number.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "npy_header.h"
#include "recovery_formats.h"

namespace korvex::tool {
namespace {

using recording::JsonText;
using recording::MetadataField;

struct RowLayout {
    uint64_t header_bytes = 0;
    uint64_t row_bytes = 0;
    int positions = 0;
    bool volts = false;
};

// A sidecar as Metadata_Json writes it, one key per line, each value kept
// as its JSON text. False when the file is missing or not of that form.
bool Sidecar_Read(const std::filesystem::path& path, std::vector<MetadataField>* fields) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] == '{' || line[start] == '}') continue;
        const std::size_t end = line.find("\": ", start);
        if (line[start] != '"' || end == std::string::npos) return false;
        std::string value = line.substr(end + 3);
        if (!value.empty() && value.back() == ',') value.pop_back();
        fields->push_back({line.substr(start + 1, end - start - 1), JsonText{value}});
    }
    return !fields->empty();
}

std::string Json_Of(const std::vector<MetadataField>& fields, const std::string& key) {
    return recording::Json_Text(Field_Get(fields, key));
}

// A bin file's rows, from its sidecar: one value per channel, '<f8' volts
// or '<i2' codes.
bool Bin_Layout(const std::vector<MetadataField>& sidecar, RowLayout* layout) {
    const std::string channels = Json_Of(sidecar, "channels");
    if (channels.size() < 3 || channels.front() != '[') return false;
    const auto positions = 1 + std::count(channels.begin(), channels.end(), ',');
    if (positions > RECORDING_POSITIONS_MAX) return false;
    layout->positions = static_cast<int>(positions);
    layout->volts = Json_Of(sidecar, "values") == "\"volts\"";
    return true;
}

bool Npy_Layout(const std::filesystem::path& partial, RowLayout* layout) {
    std::ifstream in(partial, std::ios::binary);
    std::string header(NPY_HEADER_BYTES, '\0');
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    int64_t rows = 0;
    layout->header_bytes = NPY_HEADER_BYTES;
    return in && Npy_Header_Read(header, &layout->volts, &rows, &layout->positions) &&
           layout->positions <= RECORDING_POSITIONS_MAX;
}

bool Npy_Shape_Set(const std::filesystem::path& partial, const RowLayout& layout, int64_t rows,
                   std::string* error) {
    const std::string header = Npy_Header(layout.volts, rows, layout.positions);
    std::FILE* file = File_Open(partial, "r+b");
    bool ok =
        file != nullptr && std::fwrite(header.data(), 1, header.size(), file) == header.size();
    const int error_number = errno;
    if (file != nullptr) ok = std::fclose(file) == 0 && ok;
    if (!ok)
        *error = "cannot set the shape of " + partial.string() + ": " + std::strerror(error_number);
    return ok;
}

bool Text_Put(const std::filesystem::path& path, const std::string& text) {
    std::FILE* file = File_Open(path, "r+b");
    bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
              std::fflush(file) == 0;
    if (file != nullptr) ok = std::fclose(file) == 0 && ok;
    std::error_code ec;
    if (ok) std::filesystem::resize_file(path, text.size(), ec);
    return ok && !ec;
}

// The sidecar written where the one in progress is, for a full disk, where
// Sidecar_Write finds no room for a new file: the blocks the old one has
// take the few bytes more. Where even that fails the old one is put back.
bool Sidecar_Overwrite(const std::filesystem::path& partial,
                       const std::vector<MetadataField>& fields) {
    const std::filesystem::path sidecar = Path_With(partial, ".json");
    std::ifstream in(sidecar, std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) return false;
    if (Text_Put(sidecar, recording::Metadata_Json(fields))) return true;
    Text_Put(sidecar, old);
    return false;
}

}  // namespace

bool Rows_Partial_Finish(SampleFormat format, const std::filesystem::path& partial,
                         const std::vector<MetadataField>* fields, RecoveredRecording* result,
                         std::string* error) {
    std::vector<MetadataField> sidecar;
    const bool has_sidecar = Sidecar_Read(Path_With(partial, ".json"), &sidecar);
    RowLayout layout;
    const bool known = format == SampleFormat::Npy ? Npy_Layout(partial, &layout)
                                                   : has_sidecar && Bin_Layout(sidecar, &layout);
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(partial, ec);
    if (!known || ec || size < layout.header_bytes) {
        *error = partial.string() + ": no " +
                 (format == SampleFormat::Npy ? "npy header" : "sidecar") + " to tell its rows by";
        return false;
    }
    layout.row_bytes = static_cast<uint64_t>(layout.positions) * (layout.volts ? 8 : 2);
    const uint64_t rows = (size - layout.header_bytes) / layout.row_bytes;
    const uint64_t whole = layout.header_bytes + rows * layout.row_bytes;
    result->scans = static_cast<int64_t>(rows);
    result->bytes_dropped = static_cast<int64_t>(size - whole);
    result->has_metadata = has_sidecar || fields != nullptr;
    if (whole < size) std::filesystem::resize_file(partial, whole, ec);
    if (ec) {
        *error = "cannot cut the torn last row of " + partial.string() + ": " + ec.message();
        return false;
    }
    if (format == SampleFormat::Npy && !Npy_Shape_Set(partial, layout, result->scans, error)) {
        return false;
    }
    if (!result->has_metadata) return true;
    std::vector<MetadataField> finished = fields != nullptr ? *fields : sidecar;
    Fields_Finish(&finished, result->scans);
    return Sidecar_Write(partial, finished, error) || Sidecar_Overwrite(partial, finished);
}

}  // namespace korvex::tool
