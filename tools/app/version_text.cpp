// SPDX-License-Identifier: MIT
#include "version_text.h"

#include "korvex.h"
#include "library_loader.h"

#ifndef KORVEX_TOOL_VERSION
#error "the build passes KORVEX_TOOL_VERSION, the project's version"
#endif

namespace korvex::tool {
namespace {

// "libkorvex 0.1.0 (/usr/lib/.../libkorvex.so.0)", from the first candidate
// that loads, as the commands would find it.
std::string Library_Line(LibraryKind kind, const char* name) {
    for (const auto& candidate : Library_Candidates(kind)) {
        // Stays loaded until the tool exits, which it does at once.
        static SharedLibrary libraries[2];
        SharedLibrary& library = libraries[kind == LibraryKind::Simulated ? 1 : 0];
        std::string why;
        if (!library.Load(candidate, &why)) continue;
        const auto version =
            reinterpret_cast<decltype(&Korvex_Version)>(library.Symbol("Korvex_Version"));
        return std::string(name) + " " +
               (version != nullptr ? version() : "(older than 0.1.0: no Korvex_Version)") + " (" +
               library.Path().string() + ")";
    }
    return std::string(name) + ": not found";
}

}  // namespace

const char* Tool_Version() { return KORVEX_TOOL_VERSION; }

std::string Version_Text() {
    return std::string("korvex ") + Tool_Version() + "\n" +
           Library_Line(LibraryKind::Hardware, "libkorvex") + "\n" +
           Library_Line(LibraryKind::Simulated, "libkorvex_sim");
}

}  // namespace korvex::tool
