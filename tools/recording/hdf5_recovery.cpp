// SPDX-License-Identifier: MIT
// An h5 recording cut short, copied to a whole file: its root attributes as
// they were last flushed, and its datasets chunk by chunk, up to the first
// chunk that is not on disk or does not read back (its checksum or its
// compressed data wrong); built only where libhdf5 is.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "hdf5_handle.h"
#include "hdf5_writer.h"
#include "recovery_formats.h"

namespace korvex::tool {
namespace {

using recording::Handle;
using recording::MetadataField;
using recording::MetadataValue;

// Rebuilds a whole HDF5 recording from one that was cut short. Hdf5_Recover opens the partial
// file, Copy_Write finds its datasets through a Source, and Scans_Copy passes the rows to a new
// Hdf5Writer file until a chunk does not read. The attributes follow, adjusted by Fields_Finish to
// the rows copied. Only a copy that was written and closed without error is moved to the target,
// and the partial goes after that. A Source holds plain ids and closes nothing itself; Copy_Write
// hands them to Handles.
struct Source {
    hid_t codes = -1;
    hid_t volts = -1;  // none without a range table
    int positions = 0;
    int64_t rows = 0;
    int64_t chunk_scans = 0;
};

// The buffer has room for one value at least, so that values[0] exists for a scalar. A failed read
// gives a null value instead of ending the recovery.
template <typename T>
MetadataValue Numbers_Read(hid_t attribute, hid_t memory_type, hssize_t count, bool scalar) {
    std::vector<T> values(static_cast<std::size_t>(std::max<hssize_t>(count, 1)));
    if (H5Aread(attribute, memory_type, values.data()) < 0) return std::monostate{};
    if (scalar) return values[0];
    return values;
}

MetadataValue Strings_Read(hid_t attribute, hid_t space, hssize_t count, bool scalar) {
    Handle type(recording::Utf8_String_Type(), H5Tclose);
    std::vector<char*> texts(static_cast<std::size_t>(std::max<hssize_t>(count, 1)), nullptr);
    if (!type.Ok() || H5Aread(attribute, type.Get(), texts.data()) < 0) return std::monostate{};
    // The texts are copied into strings first, because libhdf5 allocated them and the vector of
    // pointers does not own them; the reclaim that follows frees them.
    std::vector<std::string> values(texts.begin(), texts.end());
    H5Dvlen_reclaim(type.Get(), space, H5P_DEFAULT, texts.data());
    if (scalar) return values[0];
    return values;
}

// An attribute as the writer wrote it (hdf5_writer.h): uint8 bools, int64,
// float64, UTF-8 strings, scalars or 1-D lists.
MetadataValue Attribute_Value(hid_t attribute) {
    Handle type(H5Aget_type(attribute), H5Tclose);
    Handle space(H5Aget_space(attribute), H5Sclose);
    if (!type.Ok() || !space.Ok()) return std::monostate{};
    const bool scalar = H5Sget_simple_extent_type(space.Get()) == H5S_SCALAR;
    const hssize_t count = H5Sget_simple_extent_npoints(space.Get());
    switch (H5Tget_class(type.Get())) {
        case H5T_INTEGER:
            // The writer stores nothing but bools in one byte and ints in eight, so the size alone
            // tells a bool from a number.
            if (H5Tget_size(type.Get()) == 1) {
                uint8_t byte = 0;
                if (H5Aread(attribute, H5T_NATIVE_UINT8, &byte) < 0) return std::monostate{};
                return byte != 0;
            }
            return Numbers_Read<int64_t>(attribute, H5T_NATIVE_INT64, count, scalar);
        case H5T_FLOAT: return Numbers_Read<double>(attribute, H5T_NATIVE_DOUBLE, count, scalar);
        case H5T_STRING: return Strings_Read(attribute, space.Get(), count, scalar);
        default: return std::monostate{};
    }
}

// Returning 0 keeps the iteration going: an attribute that does not open is skipped and the rest
// still come. One that opens but does not read is kept as null, for which the writer makes no
// attribute.
herr_t Attribute_Take(hid_t location, const char* name, const H5A_info_t*, void* data) {
    Handle attribute(H5Aopen(location, name, H5P_DEFAULT), H5Aclose);
    if (attribute.Ok()) {
        auto* fields = static_cast<std::vector<MetadataField>*>(data);
        fields->push_back({name, Attribute_Value(attribute.Get())});
    }
    return 0;
}

// The root attributes in the order they were written.
std::vector<MetadataField> Attributes_Read(hid_t file) {
    std::vector<MetadataField> fields;
    hsize_t next = 0;
    // This order needs a file that tracks it, as Hdf5Writer::Open asks for. Where it fails, the
    // fields gathered so far are dropped, so that none comes twice, and the order of the names
    // serves instead.
    if (H5Aiterate2(file, H5_INDEX_CRT_ORDER, H5_ITER_INC, &next, Attribute_Take, &fields) < 0) {
        fields.clear();
        next = 0;
        H5Aiterate2(file, H5_INDEX_NAME, H5_ITER_INC, &next, Attribute_Take, &fields);
    }
    return fields;
}

bool Extent_Read(hid_t dataset, int64_t* rows, int* positions) {
    Handle space(H5Dget_space(dataset), H5Sclose);
    hsize_t size[2] = {0, 0};
    if (!space.Ok() || H5Sget_simple_extent_ndims(space.Get()) != 2 ||
        H5Sget_simple_extent_dims(space.Get(), size, nullptr) < 0) {
        return false;
    }
    // Both sizes are checked before they are narrowed to int64_t and int.
    if (size[1] == 0 || size[1] > RECORDING_POSITIONS_MAX || size[0] > INT64_MAX) return false;
    *rows = static_cast<int64_t>(size[0]);
    *positions = static_cast<int>(size[1]);
    return true;
}

bool Source_Open(hid_t file, Source* source) {
    source->codes = H5Dopen2(file, "codes", H5P_DEFAULT);
    if (source->codes < 0 || !Extent_Read(source->codes, &source->rows, &source->positions))
        return false;
    Handle creation(H5Dget_create_plist(source->codes), H5Pclose);
    hsize_t chunk[2] = {0, 0};
    // A chunk must span all positions, so that it holds whole scans and a block of rows starting
    // on a chunk border lies in one chunk. The limit on its scans also bounds the buffers that
    // Scans_Copy sizes from it.
    if (!creation.Ok() || H5Pget_chunk(creation.Get(), 2, chunk) != 2 || chunk[0] == 0 ||
        chunk[0] > RECOVERY_CHUNK_SCANS_MAX ||
        chunk[1] != static_cast<hsize_t>(source->positions)) {
        return false;
    }
    source->chunk_scans = static_cast<int64_t>(chunk[0]);
    if (H5Lexists(file, "volts", H5P_DEFAULT) <= 0) return true;
    source->volts = H5Dopen2(file, "volts", H5P_DEFAULT);
    int64_t rows = 0;
    int positions = 0;
    if (source->volts < 0 || !Extent_Read(source->volts, &rows, &positions)) return false;
    // Append extends codes before volts, so a cut can leave one dataset longer than the other.
    // Only rows that both have count: 2048 rows of codes and 1024 of volts give 1024.
    source->rows = std::min(source->rows, rows);
    return positions == source->positions;
}

// Rows [first, first + count) of `dataset`, when its chunk is on disk and
// reads back.
bool Rows_Read(hid_t dataset, hid_t memory_type, int64_t first, int64_t count, int positions,
               void* data) {
    hsize_t start[2] = {static_cast<hsize_t>(first), 0};
    unsigned filters = 0;
    haddr_t address = HADDR_UNDEF;
    hsize_t bytes = 0;
    // A dataset can be extended over rows whose chunk never reached the disk. H5Dread would fill
    // those with the fill value and report success, and they would pass for scans, so the chunk's
    // address is asked for first. `first` must be the first row of a chunk, which the steps of
    // Scans_Copy ensure.
    if (H5Dget_chunk_info_by_coord(dataset, start, &filters, &address, &bytes) < 0 ||
        address == HADDR_UNDEF || bytes == 0) {
        return false;
    }
    const hsize_t size[2] = {static_cast<hsize_t>(count), static_cast<hsize_t>(positions)};
    Handle file_space(H5Dget_space(dataset), H5Sclose);
    Handle memory_space(H5Screate_simple(2, size, nullptr), H5Sclose);
    return file_space.Ok() && memory_space.Ok() &&
           H5Sselect_hyperslab(file_space.Get(), H5S_SELECT_SET, start, nullptr, size, nullptr) >=
               0 &&
           H5Dread(dataset, memory_type, memory_space.Get(), file_space.Get(), H5P_DEFAULT, data) >=
               0;
}

// Copies chunk after chunk; the rows copied, or -1 when the copy cannot be
// written.
int64_t Scans_Copy(const Source& source, recording::Hdf5Writer* copy, std::string* error) {
    std::vector<int16_t> codes;
    std::vector<double> volts;
    int64_t done = 0;
    while (done < source.rows) {
        // One chunk a pass, the last one possibly in part: 2500 rows in chunks of 1024 go as 1024,
        // 1024 and 452.
        const int64_t count = std::min(source.chunk_scans, source.rows - done);
        codes.resize(static_cast<std::size_t>(count) * source.positions);
        volts.resize(source.volts >= 0 ? codes.size() : 0);
        // Both datasets are read before anything is appended, so the copy never gets codes without
        // their volts. A failed read only ends the loop, and the rows before it count as
        // recovered; a failed write gives up the whole copy.
        if (!Rows_Read(source.codes, H5T_NATIVE_INT16, done, count, source.positions,
                       codes.data()) ||
            (source.volts >= 0 && !Rows_Read(source.volts, H5T_NATIVE_DOUBLE, done, count,
                                             source.positions, volts.data()))) {
            break;
        }
        if (!copy->Append(codes.data(), volts.empty() ? nullptr : volts.data(), count, error))
            return -1;
        done += count;
    }
    return done;
}

bool Copy_Write(hid_t file, const std::filesystem::path& copy_path, RecoveredRecording* result,
                std::string* error) {
    Source source;
    const bool opened = Source_Open(file, &source);
    // Source_Open can fail with an id already open, so the handles take both over before its
    // result is looked at.
    Handle codes(source.codes, H5Dclose);
    Handle volts(source.volts, H5Dclose);
    if (!opened) {
        *error = "no /codes dataset of scans in the HDF5 file";
        return false;
    }
    // On an early return the destructor closes the copy, so that Hdf5_Recover removes a file no
    // longer open.
    recording::Hdf5Writer copy;
    if (!copy.Open(copy_path, source.positions, source.volts >= 0, source.chunk_scans, error)) {
        return false;
    }
    const int64_t rows = Scans_Copy(source, &copy, error);
    if (rows < 0) return false;
    std::vector<MetadataField> fields = Attributes_Read(file);
    // The fields are finished after the copy because only then is the number of rows known. Zero
    // rows is no failure: the result is then a file of attributes and empty datasets.
    Fields_Finish(&fields, rows);
    result->scans = rows;
    return copy.Attributes_Write(fields, error) && copy.Close(error);
}

// Where the superblock (version 0 to 3, 8-byte addresses) says the file
// ends. A flush that failed for want of space can have written it further
// than the file reaches; libhdf5 then refuses the file as truncated, though
// all it lacks is what was never written.
std::optional<uint64_t> Superblock_End(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[48] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (!in || std::memcmp(head, "\x89HDF\r\n\x1a\n", 8) != 0 || head[8] > 3) return std::nullopt;
    const unsigned version = head[8];
    if ((version < 2 ? head[13] : head[9]) != 8) return std::nullopt;
    const std::size_t at = version == 0 ? 40 : version == 1 ? 44 : 28;
    uint64_t end = 0;
    for (int b = 7; b >= 0; --b) end = end << 8 | head[at + static_cast<std::size_t>(b)];
    return end;
}

// The file opened for reading, reaching first where its superblock says it
// ends (sparse: no space needed).
hid_t Partial_Open(const std::filesystem::path& partial) {
    const hid_t file = H5Fopen(partial.string().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file >= 0) return file;
    std::error_code ec;
    const auto end = Superblock_End(partial);
    const uint64_t size = std::filesystem::file_size(partial, ec);
    // A file is extended only when its superblock gives an end beyond its size. Otherwise the
    // negative id of the first try is returned.
    if (!end || ec || size >= *end) return file;
    // This changes the partial file itself, but only adds zeros behind what it holds. A compressed
    // chunk that would lie there does not read back, and the copy ends before it.
    std::filesystem::resize_file(partial, *end, ec);
    return ec ? file : H5Fopen(partial.string().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
}

}  // namespace

bool Hdf5_Recover(const std::filesystem::path& partial, const std::filesystem::path& target,
                  RecoveredRecording* result, std::string* error) {
    recording::Library_Quiet();
    const std::filesystem::path copy = Path_With(target, ".recovering");
    bool ok = false;
    {
        // The block closes the partial file before it is removed below, since some systems refuse
        // to remove an open file.
        Handle file(Partial_Open(partial), H5Fclose);
        if (!file.Ok()) {
            *error = "cannot open " + partial.string() +
                     " as HDF5 (nothing of it was flushed, or it is damaged)";
            return false;
        }
        ok = Copy_Write(file.Get(), copy, result, error);
    }
    std::error_code ignored;
    // The partial is removed only after the move has worked, so a recovery that fails earlier can
    // be tried again. On failure the unfinished copy goes instead.
    if (ok && File_Move(copy, target, error)) {
        std::filesystem::remove(partial, ignored);
        return true;
    }
    std::filesystem::remove(copy, ignored);
    return false;
}

}  // namespace korvex::tool
