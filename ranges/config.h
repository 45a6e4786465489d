/* SPDX-License-Identifier: MIT */
// The user's config file, which names the range table of each unit ID:
//
//   [units.0]
//   ranges = "lab-unit-0.toml"   # relative to the config file's folder
//
// Found at $KORVEX_CONFIG, else $XDG_CONFIG_HOME/korvex/config.toml
// (~/.config/korvex/config.toml), on Windows %APPDATA%\korvex\config.toml.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvex::ranges {

// Where the config file is looked for (it need not exist); nothing when no
// variable says where the user's configuration lives.
std::optional<std::filesystem::path> Config_File_Path();

// The range table the config file at `config` names for `unit_id`, its path
// made absolute against the file's folder. A missing file, or no entry for
// the unit, gives nothing and true; a file that cannot be read or parsed, or
// an entry that is not a string, gives false with the reason in `error`.
bool Config_Unit_Table(const std::filesystem::path& config, int unit_id,
                       std::optional<std::filesystem::path>* table, std::string* error);

}  // namespace korvex::ranges
