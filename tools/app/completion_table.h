/* SPDX-License-Identifier: MIT */
// The command line's own definitions as plain text, for shell completion:
// the bash completion script is generated from it at build time, so that it
// offers exactly the commands and options this korvex has.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace korvex::tool {

// One line per entry, words separated by single spaces:
//   command NAME SUMMARY...
//   option SCOPE NAME[,NAME...] KIND [CHOICE...]
// one command line per command, in the order of --help; SCOPE is "-" for the
// global options, else the command's name. KIND says
// what follows the option: "flag" (nothing), "file" (a path), "units" (a unit
// ID), "choices" (one of the CHOICEs) or "value" (anything else). Hidden
// options are left out.
std::string Completion_Table(const CLI::App& app);

// Adds the hidden flag --completion-table, which prints the table of `app`
// (with everything added to it by then or later) and exits with 0.
void Completion_Table_Flag_Add(CLI::App& app);

}  // namespace korvex::tool
