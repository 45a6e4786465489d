/* SPDX-License-Identifier: MIT */
// Loading the Korvex library at run time, as any application may: one binary
// serves the hardware library and the simulated one. Everything that differs
// between operating systems in how a shared library is found and loaded, and
// in how a console behaves, lives behind tool_system.h.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace korvex::tool {

enum class LibraryKind {
    Hardware,  // libkorvex.so.0 / korvex.dll
    Simulated  // libkorvex_sim.so / korvex_sim.dll
};

// Where to look for a library of this kind, in order: on Windows beside the
// executable; elsewhere the build tree's library when the executable is the
// build tree's, otherwise the install's libdir relative to the executable;
// then bare names that the system's library search resolves (an installed
// tool's run path, LD_LIBRARY_PATH, the ldconfig cache).
std::vector<std::filesystem::path> Library_Candidates(LibraryKind kind);

// A loaded library. It stays loaded until the process ends: the library may
// still own worker threads while the tool shuts down.
class SharedLibrary {
public:
    // Loads `path`; a bare name goes through the system's library search.
    // On failure returns false and describes why in `error`.
    bool Load(const std::filesystem::path& path, std::string* error);

    // The address of an exported function, or nullptr when it is missing.
    void* Symbol(const char* name) const;

    const std::filesystem::path& Path() const { return path_; }

private:
    void* handle_ = nullptr;
    std::filesystem::path path_;
};

// True when the stream (stdout: 1, stderr: 2) is an interactive terminal.
bool Stream_Is_Terminal(int fd);

// True when a write to `stream` failed with `error_number` (errno) because
// the reader of the pipe went away (`korvex acquire ... | head`), not for a
// fault.
bool Stream_Reader_Gone(std::FILE* stream, int error_number);

// Puts stdout into binary mode, so that raw samples pass unchanged (a no-op
// where text and binary streams are the same).
void Stdout_Binary_Set();

}  // namespace korvex::tool
