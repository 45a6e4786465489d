/* SPDX-License-Identifier: MIT */
// What the tool says on stderr: errors, warnings and notes, one line each,
// and the one-line progress display of an acquisition. Data goes to stdout
// or a file, never here.
#pragma once

#include <string>

namespace korvex::tool {

// --quiet: no notes and no progress display; errors and warnings remain.
void Console_Quiet_Set(bool quiet);

void Console_Error(const std::string& text);    // "korvex: error: ..."
void Console_Warning(const std::string& text);  // "korvex: warning: ..."
void Console_Note(const std::string& text);     // "korvex: ...", unless quiet

// True when a progress display will show: stderr is a terminal and the tool
// is not quiet.
bool Console_Progress_Enabled();

// Replaces the progress line with `text` (nothing when not enabled).
void Console_Progress_Show(const std::string& text);

// Takes the progress line away, leaving the cursor at the start of an empty
// line. Every message does this first, so a message never runs into it.
void Console_Progress_Clear();

}  // namespace korvex::tool
