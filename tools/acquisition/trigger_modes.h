/* SPDX-License-Identifier: MIT */
// The trigger modes as the tool names them: one table from which the
// --trigger check, acquire's help, the messages about --level, the scope's
// page and its level checks are all made, so that a mode added or renamed
// here is added or renamed everywhere. (The Python package keeps a copy of
// the names, which its tests check against this table.)
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvex::tool {

struct TriggerModeRow {
    const char* name;   // as --trigger and the page give it, and as files record it
    int mode;           // the library's TRIGGER_... value
    bool takes_level;   // a level trigger: it watches --trigger-channel against --level
    const char* about;  // one line for the help
};

// Every mode, in the order of the library's values.
std::span<const TriggerModeRow> Trigger_Modes();

// The row of a name or of a library value; nullptr for none.
const TriggerModeRow* Trigger_Mode_Find(const std::string& name);
const TriggerModeRow* Trigger_Mode_Find(long long mode);

std::optional<long long> Trigger_Mode_From_Name(const std::string& name);
const char* Trigger_Mode_Name(long long mode);  // "" for a mode without a name

// Whether the mode (by name or value) takes a level; false for an unknown one.
bool Trigger_Mode_Takes_Level(const std::string& name);
bool Trigger_Mode_Takes_Level(long long mode);

std::vector<std::string> Trigger_Mode_Names();

// The level triggers' names as a sentence takes them, the last two joined by
// `conjunction`: "rising, falling, above or below".
std::string Level_Trigger_Names(const std::string& conjunction);

// "Trigger modes:" and one line per mode, its description wrapped to fit
// the help's lines.
std::string Trigger_Modes_Help();

}  // namespace korvex::tool
