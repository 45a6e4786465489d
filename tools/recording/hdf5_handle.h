/* SPDX-License-Identifier: MIT */
// What the HDF5 writer and the HDF5 recovery share of libhdf5: handles that
// close themselves, the string type of the attributes, and a quiet library.
// Only for files built where libhdf5 is.
#pragma once

#include <hdf5.h>

namespace korvex::recording {

// libhdf5 prints its error stack to stderr by itself; the tool reports
// failures in its own words. Nor does the library close at exit what is
// still open: a file whose close failed (a full disk) is still listed, and
// libhdf5 1.10 crashes closing it again at exit.
inline void Library_Quiet() {
    H5dont_atexit();
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

// The same for the calling thread alone, for the length of one call: each
// thread has its own error stack, so a writer on a thread of its own quiets
// it too, and empties it after the call. What a failed call leaves there
// is the tool's to report, not to keep: a thread that ends with entries on
// its stack leaks them.
class ThreadQuiet {
public:
    ThreadQuiet() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }
    ~ThreadQuiet() { H5Eclear2(H5E_DEFAULT); }
    ThreadQuiet(const ThreadQuiet&) = delete;
    ThreadQuiet& operator=(const ThreadQuiet&) = delete;
};

// An HDF5 handle closed when it goes out of scope.
class Handle {
public:
    Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (id_ >= 0) close_(id_);
    }
    hid_t Get() const { return id_; }
    bool Ok() const { return id_ >= 0; }

private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

inline hid_t Utf8_String_Type() {
    const hid_t type = H5Tcopy(H5T_C_S1);
    if (type < 0) return type;
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    return type;
}

}  // namespace korvex::recording
