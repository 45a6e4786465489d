/* SPDX-License-Identifier: MIT */
// What the commands print on stdout (unit IDs, port values, conversions,
// the unit records), written the same way by each: flushed at once, a
// reader that closes its pipe early ends the command quietly, any other
// failure is an output error.
#pragma once

#include <string>

namespace korvex::tool {

// From the start of the tool: a closed pipe shows as a failed write (EPIPE)
// instead of ending the process by SIGPIPE, so that every command ends it
// the same way (and an acquisition still stops its unit).
void Pipe_Signal_Ignore();

// Writes `text` to stdout and flushes it. EXIT_OK when written, and when the
// reader has closed the pipe (it has what it wanted, as `korvex list | head
// -1`; Stdout_Reader_Gone() then tells a command that prints as it goes to
// stop); EXIT_OUTPUT, said on stderr once, for any other failure.
int Stdout_Write(const std::string& text);

// Whether a write found the reader of stdout gone.
bool Stdout_Reader_Gone();

}  // namespace korvex::tool
