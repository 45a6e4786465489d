// SPDX-License-Identifier: MIT
#include "hdf5_writer.h"

#include <hdf5.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

#include "hdf5_handle.h"

namespace korvex::recording {
namespace {

// Writes scans and metadata into an HDF5 file that grows with the recording. Open creates the file
// and its datasets without rows, Append extends them and writes the new rows behind the earlier
// ones, and Attributes_Write puts the metadata on the root. These methods share the ids and the
// row count scans_, an id of -1 meaning not open, so Open has to succeed before scans or
// attributes are written. Close ends the work and may be called again, as the destructor does.
static_assert(std::is_same_v<hid_t, int64_t>, "hid_t is kept as int64_t");

bool Attribute_Put(hid_t file, const std::string& key, hid_t type, hsize_t count, bool scalar,
                   const void* data) {
    // The type and length of an attribute are fixed when it is created, so a new value means
    // deleting it and creating it again. That moves it to the end of the creation order; writing
    // the full list again each time keeps the order of the list.
    if (H5Aexists(file, key.c_str()) > 0 && H5Adelete(file, key.c_str()) < 0) return false;
    Handle space(scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr), H5Sclose);
    if (!space.Ok()) return false;
    Handle attribute(H5Acreate2(file, key.c_str(), type, space.Get(), H5P_DEFAULT, H5P_DEFAULT),
                     H5Aclose);
    return attribute.Ok() && H5Awrite(attribute.Get(), type, data) >= 0;
}

bool Field_Write(hid_t file, const MetadataField& field) {
    const std::string& key = field.key;
    return std::visit(
        [&](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                // An attribute that is not there needs no removal, and that counts as success.
                return H5Aexists(file, key.c_str()) <= 0 || H5Adelete(file, key.c_str()) >= 0;
            } else if constexpr (std::is_same_v<T, bool>) {
                const uint8_t byte = v ? 1 : 0;
                return Attribute_Put(file, key, H5T_NATIVE_UINT8, 1, true, &byte);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return Attribute_Put(file, key, H5T_NATIVE_INT64, 1, true, &v);
            } else if constexpr (std::is_same_v<T, double>) {
                return Attribute_Put(file, key, H5T_NATIVE_DOUBLE, 1, true, &v);
            } else if constexpr (std::is_same_v<T, std::string> ||
                                 std::is_same_v<T, recording::JsonText>) {
                Handle type(Utf8_String_Type(), H5Tclose);
                const char* text;
                if constexpr (std::is_same_v<T, std::string>) text = v.c_str();
                else text = v.text.c_str();
                // For a variable-length string libhdf5 expects an array of char pointers, so the
                // address of the pointer is passed and not the text.
                return type.Ok() && Attribute_Put(file, key, type.Get(), 1, true, &text);
            } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
                return Attribute_Put(file, key, H5T_NATIVE_INT64, v.size(), false, v.data());
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                return Attribute_Put(file, key, H5T_NATIVE_DOUBLE, v.size(), false, v.data());
            } else {
                Handle type(Utf8_String_Type(), H5Tclose);
                std::vector<const char*> texts;
                // The pointers borrow from the strings in the field, which outlive the write.
                for (const std::string& s : v) texts.push_back(s.c_str());
                return type.Ok() &&
                       Attribute_Put(file, key, type.Get(), texts.size(), false, texts.data());
            }
        },
        field.value);
}

hid_t Dataset_Create(hid_t file, const char* name, hid_t stored_type, int positions,
                     int64_t chunk_scans) {
    const hsize_t start[2] = {0, static_cast<hsize_t>(positions)};
    // Only the scans may grow, the positions are fixed. HDF5 allows such growth only in chunked
    // datasets.
    const hsize_t most[2] = {H5S_UNLIMITED, static_cast<hsize_t>(positions)};
    const hsize_t chunk[2] = {static_cast<hsize_t>(chunk_scans), static_cast<hsize_t>(positions)};
    Handle space(H5Screate_simple(2, start, most), H5Sclose);
    Handle properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    // Filters run in the order they are added: the checksum covers the compressed bytes, and a
    // reader checks it before it decompresses.
    if (!space.Ok() || !properties.Ok() || H5Pset_chunk(properties.Get(), 2, chunk) < 0 ||
        H5Pset_deflate(properties.Get(), HDF5_DEFLATE_LEVEL) < 0 ||
        H5Pset_fletcher32(properties.Get()) < 0) {
        return -1;
    }
    return H5Dcreate2(file, name, stored_type, space.Get(), H5P_DEFAULT, properties.Get(),
                      H5P_DEFAULT);
}

// `what` failed, with the system's reason when a call libhdf5 made left
// one (a full disk).
std::string Failure_Text(const std::string& what, int error_number) {
    return error_number == 0 ? what : what + ": " + std::strerror(error_number);
}

}  // namespace

int64_t Hdf5_Chunk_Scans(int64_t interval_us, int64_t fill_us) {
    if (interval_us <= 0) return HDF5_CHUNK_SCANS;
    // Doubles while the doubled chunk still fills in time. At 1000 us a scan and 1000000 us to
    // fill, 512 scans take 512000 us and fit, 1024 would take 1024000 us, so the result is 512. At
    // 700000 us a scan even two do not fit, and it stays 1.
    int64_t scans = 1;
    while (scans < HDF5_CHUNK_SCANS && 2 * scans * interval_us <= fill_us) scans *= 2;
    return scans;
}

Hdf5Writer::~Hdf5Writer() {
    std::string ignored;
    Close(&ignored);
}

bool Hdf5Writer::Open(const std::filesystem::path& path, int positions, bool volts,
                      int64_t chunk_scans, std::string* error) {
    Library_Quiet();
    path_ = path;
    positions_ = positions;
    chunk_scans_ = chunk_scans;
    scans_ = 0;
    // Attributes listed in the order written (h5py, h5dump), the metadata's order.
    Handle creation(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
    // Without the property list the file is still created, only without the order of its
    // attributes; the recovery then lists them by name.
    if (creation.Ok()) {
        H5Pset_attr_creation_order(creation.Get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    }
    file_ = H5Fcreate(path.string().c_str(), H5F_ACC_TRUNC,
                      creation.Ok() ? creation.Get() : H5P_DEFAULT, H5P_DEFAULT);
    if (file_ < 0) {
        *error = "cannot create the HDF5 file " + path.string();
        return false;
    }
    // The types in the file are little-endian on every machine; Append passes native types and
    // libhdf5 converts between them.
    codes_ = Dataset_Create(file_, "codes", H5T_STD_I16LE, positions, chunk_scans);
    if (volts) volts_ = Dataset_Create(file_, "volts", H5T_IEEE_F64LE, positions, chunk_scans);
    if (codes_ < 0 || (volts && volts_ < 0)) {
        *error = "cannot create the datasets of " + path.string();
        // Closes whichever ids did open, so Is_Open is false after a failed Open. The message
        // above stays unless closing fails too.
        Close(error);
        return false;
    }
    return true;
}

bool Hdf5Writer::Dataset_Append(int64_t dataset, int64_t type, const void* data, int64_t scans) {
    const hsize_t size[2] = {static_cast<hsize_t>(scans_ + scans),
                             static_cast<hsize_t>(positions_)};
    if (H5Dset_extent(dataset, size) < 0) return false;
    // The space is fetched after the extent has grown, as one taken earlier would keep the old
    // size and not contain the new rows. With scans_ at 1024 and 100 scans to add, the extent
    // becomes 1124 and the selection starts at row 1024.
    Handle file_space(H5Dget_space(dataset), H5Sclose);
    const hsize_t start[2] = {static_cast<hsize_t>(scans_), 0};
    const hsize_t count[2] = {static_cast<hsize_t>(scans), static_cast<hsize_t>(positions_)};
    Handle memory_space(H5Screate_simple(2, count, nullptr), H5Sclose);
    if (!file_space.Ok() || !memory_space.Ok() ||
        H5Sselect_hyperslab(file_space.Get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0) {
        return false;
    }
    return H5Dwrite(dataset, type, memory_space.Get(), file_space.Get(), H5P_DEFAULT, data) >= 0;
}

bool Hdf5Writer::Append(const int16_t* codes, const double* volts, int64_t scans,
                        std::string* error) {
    const ThreadQuiet quiet;
    if (scans <= 0) return true;
    // Calls that succeed need not reset errno, so an old value would otherwise be reported as the
    // reason.
    errno = 0;
    if (!Dataset_Append(codes_, H5T_NATIVE_INT16, codes, scans) ||
        (volts_ >= 0 && !Dataset_Append(volts_, H5T_NATIVE_DOUBLE, volts, scans))) {
        *error = Failure_Text("cannot write scans to " + path_.string(), errno);
        return false;
    }
    // Counted only when every dataset has the rows, so that codes and volts start the next block
    // at the same row.
    scans_ += scans;
    return true;
}

bool Hdf5Writer::Attributes_Write(const std::vector<MetadataField>& fields, std::string* error) {
    const ThreadQuiet quiet;
    for (const MetadataField& field : fields) {
        // The first failure ends the loop; the fields before it are already written.
        if (!Field_Write(file_, field)) {
            *error = "cannot write the attribute " + field.key + " to " + path_.string();
            return false;
        }
    }
    return true;
}

bool Hdf5Writer::Flush(std::string* error) {
    const ThreadQuiet quiet;
    errno = 0;
    if (H5Fflush(file_, H5F_SCOPE_LOCAL) < 0) {
        *error = Failure_Text("cannot flush " + path_.string(), errno);
        return false;
    }
    return true;
}

bool Hdf5Writer::Close(std::string* error) {
    const ThreadQuiet quiet;
    errno = 0;
    bool ok = true;
    // Datasets close before the file, because H5Fclose by default puts off the real closing while
    // objects in it are open, and its failure would not show here. Each id becomes -1 even when
    // its close failed, so a second Close does not touch it again.
    for (int64_t* id : {&codes_, &volts_}) {
        if (*id >= 0 && H5Dclose(*id) < 0) ok = false;
        *id = -1;
    }
    if (file_ >= 0 && H5Fclose(file_) < 0) ok = false;
    file_ = -1;
    if (!ok) *error = Failure_Text("cannot close " + path_.string(), errno);
    return ok;
}

}  // namespace korvex::recording
