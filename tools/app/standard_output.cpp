// SPDX-License-Identifier: MIT
#include "standard_output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "exit_codes.h"

namespace korvex::tool {
namespace {

// Writes to stdout and remembers a failure in two flags that are never cleared: once the reader is
// gone later writes are skipped as successes, and after any other failure they return EXIT_OUTPUT
// without a second message.
bool g_reader_gone = false;
bool g_failed = false;

}  // namespace

void Pipe_Signal_Ignore() {
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int Stdout_Write(const std::string& text) {
    if (g_reader_gone) return EXIT_OK;
    if (g_failed) return EXIT_OUTPUT;
    // Cleared so that an EPIPE left by an earlier call is not taken for this write's.
    errno = 0;
    const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    if (written) return EXIT_OK;
    if (errno == EPIPE) {
        g_reader_gone = true;
        return EXIT_OK;
    }
    g_failed = true;
    Console_Error(std::string("cannot write to stdout: ") + std::strerror(errno));
    return EXIT_OUTPUT;
}

bool Stdout_Reader_Gone() { return g_reader_gone; }

}  // namespace korvex::tool
