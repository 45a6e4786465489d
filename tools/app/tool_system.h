/* SPDX-License-Identifier: MIT */
// What the tool needs from the operating system, behind one interface with
// one implementation per system (tool_system_posix.cpp,
// tool_system_windows.cpp; CMake builds the one that applies), so that no
// other file of the tool includes a system header. The portable side is
// library_loader.cpp; the stream functions that library_loader.h declares
// (Stream_Is_Terminal, Stream_Reader_Gone, Stdout_Binary_Set) are
// implemented in the same two files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "library_loader.h"

namespace korvex::tool {

// The folder of the running executable, or empty when the system cannot say.
std::filesystem::path System_Executable_Folder();

// The library's file names on this system, preferred first.
std::vector<std::filesystem::path> System_Library_Names(LibraryKind kind);

// The folders to look in before the system's own library search, given the
// executable's folder.
std::vector<std::filesystem::path> System_Library_Folders(LibraryKind kind,
                                                          const std::filesystem::path& here);

// Loads a shared library (a bare name through the system's search); null on
// failure, with the system's reason in `error`.
void* System_Library_Open(const std::filesystem::path& path, std::string* error);

// An exported function of a library System_Library_Open returned, or null.
void* System_Library_Symbol(void* handle, const char* name);

}  // namespace korvex::tool
