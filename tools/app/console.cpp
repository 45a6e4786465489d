// SPDX-License-Identifier: MIT
#include "console.h"

#include <cstdio>

#include "library_loader.h"

namespace korvex::tool {
namespace {

bool g_quiet = false;
std::size_t g_progress_length = 0;  // characters of the progress line shown

void Line_Write(const char* prefix, const std::string& text) {
    Console_Progress_Clear();
    std::fprintf(stderr, "korvex: %s%s\n", prefix, text.c_str());
    std::fflush(stderr);
}

}  // namespace

void Console_Quiet_Set(bool quiet) { g_quiet = quiet; }

void Console_Error(const std::string& text) { Line_Write("error: ", text); }

void Console_Warning(const std::string& text) { Line_Write("warning: ", text); }

void Console_Note(const std::string& text) {
    if (!g_quiet) Line_Write("", text);
}

bool Console_Progress_Enabled() { return !g_quiet && Stream_Is_Terminal(2); }

void Console_Progress_Show(const std::string& text) {
    if (!Console_Progress_Enabled()) return;
    // Spaces, not terminal control sequences, cover what a longer earlier
    // line left: every console understands a carriage return and a space.
    const std::size_t pad = g_progress_length > text.size() ? g_progress_length - text.size() : 0;
    std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
    std::fflush(stderr);
    g_progress_length = text.size();
}

void Console_Progress_Clear() {
    if (g_progress_length == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(g_progress_length), "");
    std::fflush(stderr);
    g_progress_length = 0;
}

}  // namespace korvex::tool
