// SPDX-License-Identifier: MIT
#include "library_loader.h"

#include "tool_system.h"

namespace korvex::tool {

// Builds the list of paths to try, every name in one folder before the next folder, and holds the
// handle of the one opened, so that Symbol gives nullptr until a Load has succeeded.
std::vector<std::filesystem::path> Library_Candidates(LibraryKind kind) {
    const std::vector<std::filesystem::path> names = System_Library_Names(kind);
    std::vector<std::filesystem::path> folders;
    if (const std::filesystem::path here = System_Executable_Folder(); !here.empty()) {
        folders = System_Library_Folders(kind, here);
    }
    std::vector<std::filesystem::path> candidates;
    for (const auto& folder : folders) {
        for (const auto& name : names) candidates.push_back((folder / name).lexically_normal());
    }
    // Bare names go last, behind the folders, and are the whole list when the executable's folder
    // is unknown.
    for (const auto& name : names) candidates.push_back(name);
    return candidates;
}

bool SharedLibrary::Load(const std::filesystem::path& path, std::string* error) {
    handle_ = System_Library_Open(path, error);
    if (handle_ == nullptr) return false;
    path_ = path;
    return true;
}

void* SharedLibrary::Symbol(const char* name) const {
    return handle_ != nullptr ? System_Library_Symbol(handle_, name) : nullptr;
}

}  // namespace korvex::tool
