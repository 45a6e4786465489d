// SPDX-License-Identifier: MIT
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tool_system.h"

namespace korvex::tool {

std::filesystem::path System_Executable_Folder() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    return std::filesystem::path(buffer).parent_path();
}

std::vector<std::filesystem::path> System_Library_Names(LibraryKind kind) {
    if (kind == LibraryKind::Simulated) return {"korvex_sim.dll", "libkorvex_sim.dll"};
    return {"korvex.dll", "libkorvex.dll"};
}

std::vector<std::filesystem::path> System_Library_Folders(LibraryKind,
                                                          const std::filesystem::path& here) {
    // Built, installed and unzipped alike, the DLLs lie beside korvex.exe.
    return {here};
}

void* System_Library_Open(const std::filesystem::path& path, std::string* error) {
    HMODULE module = LoadLibraryW(path.wstring().c_str());
    if (module == nullptr) *error = "Windows error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* System_Library_Symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

bool Stream_Is_Terminal(int fd) { return _isatty(fd) != 0; }

bool Stream_Reader_Gone(std::FILE* stream, int error_number) {
    if (error_number == EPIPE) return true;
    // The C runtime reports a write into a pipe whose reader has closed it
    // (ERROR_NO_DATA) as EINVAL; for a pipe, whose write takes no argument
    // of ours that could be wrong, EINVAL means nothing else.
    if (error_number != EINVAL || stream == nullptr) return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE;
}

void Stdout_Binary_Set() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace korvex::tool
