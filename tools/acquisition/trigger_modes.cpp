// SPDX-License-Identifier: MIT
#include "trigger_modes.h"

#include <algorithm>
#include <cstring>

#include "korvex.h"

namespace korvex::tool {
namespace {

// bindings/python/korvex/recording.py keeps the names and the level modes
// too; tests/python/test_tool_files.py reads this table to check them, one
// row a line as written here.
constexpr TriggerModeRow TRIGGER_MODES[] = {
    {"software", TRIGGER_SOFTWARE, false, "fires --fire-after MS after the start"},
    {"external", TRIGGER_EXTERNAL, false, "the unit's external trigger input"},
    {"external-alt", TRIGGER_EXTERNAL_ALT, false,
     "the external input, with the unit's alternative trigger flag"},
    {"rising", TRIGGER_RISING, true,
     "position --trigger-position rises above --level, once it was more than 20 codes below it"},
    {"falling", TRIGGER_FALLING, true,
     "position --trigger-position falls below --level, once it was more than 20 codes above it"},
    {"above", TRIGGER_ABOVE, true, "position --trigger-position is above --level"},
    {"below", TRIGGER_BELOW, true, "position --trigger-position is below --level"},
};

constexpr std::size_t HELP_WIDTH = 79;  // the help's lines, as the hand-written ones keep them

// `text` in lines of at most `width` characters, broken at spaces.
std::vector<std::string> Lines_Wrap(const std::string& text, std::size_t width) {
    // Fills each line with as many words as fit. A word longer than `width` is not cut but gets a
    // line of its own, which is then too long.
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the space between: at width 10, "above" and "level" need 5 + 1 + 5 = 11 and are
        // split.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    // An empty text gives no lines, and Trigger_Modes_Help would then leave the mode out, so each
    // row needs a description.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

// The span views the constant table, so it stays valid for the whole run.
std::span<const TriggerModeRow> Trigger_Modes() { return TRIGGER_MODES; }

// The match is exact, case included. The pointer leads into the table and must not be freed.
const TriggerModeRow* Trigger_Mode_Find(const std::string& name) {
    for (const TriggerModeRow& row : TRIGGER_MODES) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

// Takes a long long so that a value too large for int is compared as it is, not cut down to match
// some row.
const TriggerModeRow* Trigger_Mode_Find(long long mode) {
    for (const TriggerModeRow& row : TRIGGER_MODES) {
        if (row.mode == mode) return &row;
    }
    return nullptr;
}

std::optional<long long> Trigger_Mode_From_Name(const std::string& name) {
    const TriggerModeRow* row = Trigger_Mode_Find(name);
    return row ? std::optional<long long>(row->mode) : std::nullopt;
}

const char* Trigger_Mode_Name(long long mode) {
    const TriggerModeRow* row = Trigger_Mode_Find(mode);
    return row ? row->name : "";
}

// False covers both a mode without a level and an unknown name; use Trigger_Mode_Find to tell them
// apart.
bool Trigger_Mode_Takes_Level(const std::string& name) {
    const TriggerModeRow* row = Trigger_Mode_Find(name);
    return row != nullptr && row->takes_level;
}

bool Trigger_Mode_Takes_Level(long long mode) {
    const TriggerModeRow* row = Trigger_Mode_Find(mode);
    return row != nullptr && row->takes_level;
}

std::vector<std::string> Trigger_Mode_Names() {
    std::vector<std::string> names;
    for (const TriggerModeRow& row : TRIGGER_MODES) names.emplace_back(row.name);
    return names;
}

std::string Level_Trigger_Names(const std::string& conjunction) {
    std::vector<std::string> names;
    for (const TriggerModeRow& row : TRIGGER_MODES) {
        if (row.takes_level) names.emplace_back(row.name);
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With four names the second and third get ", " before them and the last gets the
        // conjunction; a single name gets neither.
        if (i > 0) text += i + 1 == names.size() ? " " + conjunction + " " : ", ";
        text += names[i];
    }
    return text;
}

std::string Trigger_Modes_Help() {
    std::size_t name_width = 0;
    for (const TriggerModeRow& row : TRIGGER_MODES) {
        name_width = std::max(name_width, std::strlen(row.name));
    }
    // Two spaces, the longest name and two more: "external-alt" has 12 characters, so descriptions
    // start after 16 and have 79 - 16 = 63 left.
    const std::string indent(2 + name_width + 2, ' ');
    std::string text = "Trigger modes:\n";
    for (const TriggerModeRow& row : TRIGGER_MODES) {
        // The subtraction is unsigned, so names must stay well short of HELP_WIDTH or the width
        // would wrap to a huge number.
        const auto lines = Lines_Wrap(row.about, HELP_WIDTH - indent.size());
        std::string name = row.name;
        // Pads with spaces so that "  " and the name are as wide as `indent`, which lines up the
        // wrapped lines below.
        name.resize(name_width + 2, ' ');
        for (std::size_t i = 0; i < lines.size(); ++i) {
            text += (i == 0 ? "  " + name : indent) + lines[i] + "\n";
        }
    }
    return text;
}

}  // namespace korvex::tool
