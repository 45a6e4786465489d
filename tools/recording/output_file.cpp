// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "library_loader.h"

namespace korvex::tool {

// Directs samples to stdout, to a device or pipe in place, or to a partial file that is renamed on
// success. Open or Reserve picks the destination, and Commit, Discard or Abandon settles what
// becomes of it. The unfinished_ flag carries ownership of the partial file between them: while it
// is set, destruction removes that file, so a caller who wants to keep it must call Abandon first.
OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& target, bool binary, std::string* error) {
    if (target == "-") {
        to_stdout_ = true;
        stream_ = stdout;
        if (binary) Stdout_Binary_Set();
        return true;
    }
    target_ = std::filesystem::path(target);
    std::error_code ec;
    const auto kind = std::filesystem::status(target_, ec).type();
    // When the status cannot be read, the name is treated as an ordinary file, and opening the
    // partial file then reports the actual error.
    in_place_ = !ec && kind != std::filesystem::file_type::not_found &&
                kind != std::filesystem::file_type::regular;
    partial_ = target_;
    if (!in_place_) partial_ += ".partial";
#if defined(_WIN32)
    stream_ = _wfopen(partial_.c_str(), L"wb");
#else
    stream_ = std::fopen(partial_.c_str(), "wb");
#endif
    if (stream_ == nullptr) {
        *error = "cannot create " + partial_.string() + ": " + std::strerror(errno);
        return false;
    }
    // Set only after the open succeeded, so a failed open does not lead Discard to delete a file
    // this object did not create.
    unfinished_ = !in_place_;
    return true;
}

bool OutputFile::Reserve(const std::string& target, std::string* error) {
    std::error_code ec;
    const auto kind = std::filesystem::status(target, ec).type();
    if (!ec && kind != std::filesystem::file_type::not_found &&
        kind != std::filesystem::file_type::regular) {
        *error = "cannot write " + target +
                 ": this format needs a regular file, not a device "
                 "or a pipe";
        return false;
    }
    target_ = std::filesystem::path(target);
    partial_ = target_;
    partial_ += ".partial";
    unfinished_ = true;
    return true;
}

std::string OutputFile::Display_Name() const {
    return to_stdout_ ? std::string("stdout") : target_.string();
}

std::string OutputFile::Failure_Describe(int error_number) {
    // Besides wording the message, this records a closed pipe, which Reader_Gone later reports.
    if (Stream_Reader_Gone(to_stdout_ ? stdout : stream_, error_number)) reader_gone_ = true;
    return "cannot write the samples to " + Display_Name() + ": " + std::strerror(error_number);
}

bool OutputFile::Write_Check(std::string* error) {
    if (stream_ == nullptr || !std::ferror(stream_)) return true;
    *error = Failure_Describe(errno);
    return false;
}

bool OutputFile::Stream_Close() {
    if (stream_ == nullptr) return true;
    if (to_stdout_) {
        stream_ = nullptr;
        // The process's stdout is flushed but left open, since this object did not open it.
        return std::fflush(stdout) == 0 && !std::ferror(stdout);
    }
    const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int saved_errno = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written) errno = saved_errno;  // why the flush failed, not what fclose said after
    return written && closed;
}

bool OutputFile::Commit(std::string* error) {
    // After Reserve there is no stream but unfinished_ is set, so the rename still happens; a
    // second Commit after a successful rename stops here.
    if (stream_ == nullptr && !unfinished_) return false;
    if (!Stream_Close()) {
        const int error_number = errno;
        *error = to_stdout_ || in_place_
                     ? Failure_Describe(error_number)
                     : "writing " + partial_.string() + " failed: " + std::strerror(error_number);
        return false;
    }
    if (to_stdout_ || in_place_ || !unfinished_) return true;
    return Rename(error);
}

bool OutputFile::Rename(std::string* error) {
    std::error_code ec;
    std::filesystem::rename(partial_, target_, ec);
    if (ec) {
        // Some systems do not rename over an existing file: take the old one
        // away first.
        std::error_code ignored;
        std::filesystem::remove(target_, ignored);
        ec.clear();
        std::filesystem::rename(partial_, target_, ec);
    }
    if (ec) {
        *error =
            "cannot rename " + partial_.string() + " to " + target_.string() + ": " + ec.message();
        return false;
    }
    unfinished_ = false;
    return true;
}

void OutputFile::Discard() {
    // The stream is closed before the removal because Windows does not delete a file that is still
    // open this way.
    Stream_Close();
    if (!unfinished_) return;
    unfinished_ = false;
    std::error_code ignored;
    std::filesystem::remove(partial_, ignored);
}

void OutputFile::Abandon() {
    Stream_Close();
    // With the flag cleared, the destructor's Discard leaves the file on disk.
    unfinished_ = false;
}

}  // namespace korvex::tool
