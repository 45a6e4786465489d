/* SPDX-License-Identifier: MIT */
// The destination of the samples: stdout, or a file that appears under its
// name only when it is complete. Samples go to "<name>.partial" next to it,
// which is renamed to the name at the end; until then an earlier file of that
// name stays as it was. A name that already stands for something other than a
// regular file (a device such as /dev/null, a named pipe) is written in place:
// renaming over it would replace the device with a file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace korvex::tool {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // a file never committed is removed

    // Opens the destination: "-" means stdout. Returns false with a
    // description in `error` when the file cannot be created.
    bool Open(const std::string& target, bool binary, std::string* error);

    // Names the destination file without opening a stream, for a writer that
    // creates Partial_Path() itself (HDF5); Commit renames it. Not for "-".
    // False with the reason in `error` when the name stands for something
    // other than a regular file, which such a writer cannot write in place.
    bool Reserve(const std::string& target, std::string* error);

    const std::filesystem::path& Target_Path() const { return target_; }
    const std::filesystem::path& Partial_Path() const { return partial_; }

    std::FILE* Stream() const { return stream_; }
    bool Seekable() const { return !to_stdout_ && !in_place_; }
    bool To_Stdout() const { return to_stdout_; }
    bool In_Place() const { return in_place_; }  // a device or a named pipe
    std::string Display_Name() const;

    // Call right after writing (while errno still says why a write failed):
    // false once a write has failed, with a description in `error`.
    bool Write_Check(std::string* error);

    // True when a write failed because the reading end of a pipe was closed
    // (`korvex acquire | head`): the reader has all it wants, which is no
    // failure of the run.
    bool Reader_Gone() const { return reader_gone_; }

    // Flushes and closes the stream and renames the file to its name. A
    // file that fails to flush stays unfinished under Partial_Path(), for
    // Discard or Abandon.
    bool Commit(std::string* error);

    // Closes the stream and removes the unfinished file.
    void Discard();

    // Closes the stream and leaves the unfinished file under Partial_Path(),
    // for a recording kept after a write failure (recording_recovery.h).
    void Abandon();

private:
    bool Rename(std::string* error);  // partial_ to target_
    bool Stream_Close();              // false when what was buffered did not all go out
    std::string Failure_Describe(int error_number);

    std::FILE* stream_ = nullptr;
    bool unfinished_ = false;  // Partial_Path() is ours, neither renamed nor removed yet
    bool to_stdout_ = false;
    bool in_place_ = false;  // written under its own name, never renamed or removed
    bool reader_gone_ = false;
    std::filesystem::path target_;
    std::filesystem::path partial_;
};

}  // namespace korvex::tool
