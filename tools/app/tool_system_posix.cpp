// SPDX-License-Identifier: MIT
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tool_system.h"

#ifndef KORVEX_TOOL_BUILD_DIR
#error "the build passes KORVEX_TOOL_BUILD_DIR and KORVEX_TOOL_LIBDIR_FROM_BINDIR"
#endif

namespace korvex::tool {

std::filesystem::path System_Executable_Folder() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path();
}

std::vector<std::filesystem::path> System_Library_Names(LibraryKind kind) {
    if (kind == LibraryKind::Simulated) return {"libkorvex_sim.so.0", "libkorvex_sim.so"};
    return {"libkorvex.so.0", "libkorvex.so"};
}

std::vector<std::filesystem::path> System_Library_Folders(LibraryKind kind,
                                                          const std::filesystem::path& here) {
    std::error_code ec;
    if (std::filesystem::equivalent(here, KORVEX_TOOL_BUILD_DIR, ec)) {
        // The build tree's own tool takes the libraries built with it,
        // whatever else is installed.
        return {here / (kind == LibraryKind::Simulated ? "../platform/sim" : "../platform/libusb")};
    }
    // An installed tool: <prefix>/<bindir>/../<libdir>, wherever the prefix
    // now lies; never the build tree.
    return {here / KORVEX_TOOL_LIBDIR_FROM_BINDIR};
}

void* System_Library_Open(const std::filesystem::path& path, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : "unknown error";
    }
    return handle;
}

void* System_Library_Symbol(void* handle, const char* name) { return dlsym(handle, name); }

bool Stream_Is_Terminal(int fd) { return isatty(fd) != 0; }

bool Stream_Reader_Gone(std::FILE*, int error_number) { return error_number == EPIPE; }

void Stdout_Binary_Set() {}  // text and binary streams are the same

}  // namespace korvex::tool
