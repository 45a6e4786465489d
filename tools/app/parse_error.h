/* SPDX-License-Identifier: MIT */
// The command line's faults as the tool says them.
#pragma once

#include <CLI/CLI.hpp>

namespace korvex::tool {

// CLI11's own complaints in the tool's form, "korvex: error: ...", with where
// to look next; returns the exit status (EXIT_OK for --help).
int Parse_Error_Report(CLI::App& app, const CLI::ParseError& e);

}  // namespace korvex::tool
