// SPDX-License-Identifier: MIT
#include "library_loader.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <system_error>

namespace korvex::tool {
namespace {

std::filesystem::path Executable_Directory() {
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    return std::filesystem::path(buffer).parent_path();
#else
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path();
#endif
}

}  // namespace

std::vector<std::filesystem::path> Library_Candidates(LibraryKind kind) {
    const bool sim = kind == LibraryKind::Simulated;
#if defined(_WIN32)
    const std::vector<std::filesystem::path> names =
        sim ? std::vector<std::filesystem::path>{"korvex_sim.dll", "libkorvex_sim.dll"}
            : std::vector<std::filesystem::path>{"korvex.dll", "libkorvex.dll"};
#else
    const std::vector<std::filesystem::path> names =
        sim ? std::vector<std::filesystem::path>{"libkorvex_sim.so.0", "libkorvex_sim.so"}
            : std::vector<std::filesystem::path>{"libkorvex.so.0", "libkorvex.so"};
#endif
    std::vector<std::filesystem::path> folders;
    const std::filesystem::path here = Executable_Directory();
    if (!here.empty()) {
#if defined(_WIN32)
        // Built and installed alike, the DLLs lie beside korvex.exe.
        folders.push_back(here);
#else
        std::error_code ec;
        if (std::filesystem::equivalent(here, KORVEX_TOOL_BUILD_DIR, ec)) {
            // The build tree's own tool takes the libraries built with it,
            // whatever else is installed.
            folders.push_back(here / (sim ? "../platform/sim" : "../platform/libusb"));
        } else {
            // An installed tool: <prefix>/<bindir>/../<libdir>, wherever the
            // prefix now lies; never the build tree.
            folders.push_back(here / KORVEX_TOOL_LIBDIR_FROM_BINDIR);
        }
#endif
    }
    std::vector<std::filesystem::path> candidates;
    for (const auto& folder : folders) {
        for (const auto& name : names) candidates.push_back((folder / name).lexically_normal());
    }
    for (const auto& name : names) candidates.push_back(name);
    return candidates;
}

bool SharedLibrary::Load(const std::filesystem::path& path, std::string* error) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryW(path.wstring().c_str());
    if (module == nullptr) {
        *error = "Windows error " + std::to_string(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<void*>(module);
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : "unknown error";
        return false;
    }
#endif
    path_ = path;
    return true;
}

void* SharedLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

bool Stream_Is_Terminal(int fd) {
#if defined(_WIN32)
    return _isatty(fd) != 0;
#else
    return isatty(fd) != 0;
#endif
}

void Stdout_Binary_Set() {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

}  // namespace korvex::tool
