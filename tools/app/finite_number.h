/* SPDX-License-Identifier: MIT */
// The check every floating-point option of the tool takes: nan and inf pass
// CLI11's own range checks (a comparison with nan is false), and would then
// reach the clock or a ring size as nonsense.
#pragma once

#include <CLI/CLI.hpp>

namespace korvex::tool {

// Refuses a value that is not a finite number; CLI11 names the option.
const CLI::Validator& Finite_Number();

}  // namespace korvex::tool
