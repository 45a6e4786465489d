/* SPDX-License-Identifier: MIT */
// The command line's faults as the tool says them.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace korvex::tool {

// CLI11's own complaints in the tool's form, "korvex: error: ...", with where
// to look next, an option named as `arguments` spelt it (--interval, not
// --interval-us); returns the exit status (EXIT_OK for --help).
int Parse_Error_Report(CLI::App& app, const CLI::ParseError& e,
                       const std::vector<std::string>& arguments);

}  // namespace korvex::tool
