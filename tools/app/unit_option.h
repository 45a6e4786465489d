/* SPDX-License-Identifier: MIT */
// The -u/--unit option, as every command that takes one unit has it.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace korvex::tool {

// -u,--unit N, 0 to 15, default as `*unit` holds it.
CLI::Option* Unit_Option_Add(CLI::App* command, long long* unit);

// -u,--unit N for a command that otherwise takes every unit present.
CLI::Option* Unit_Option_Add(CLI::App* command, std::optional<long long>* unit);

// -u,--unit IDS, a comma-separated list of unit IDs as the command parses
// it, default as `*units` holds it.
CLI::Option* Unit_Option_Add(CLI::App* command, std::string* units);

// Such a list: "3" or "0,1,2", unit IDs 0 to 15, each once. False for
// anything else.
bool Unit_List_Parse(const std::string& text, std::vector<long long>* units);

}  // namespace korvex::tool
