/* SPDX-License-Identifier: MIT */
// The global options that say how values are shown: volts through a range
// table, or codes (range_choice.h chooses the table).
#pragma once

#include <optional>
#include <string>

namespace korvex::tool {

struct ValueOptions {
    std::optional<std::string> ranges_file;  // --ranges
    bool volts = false;                      // --volts
    bool codes = false;                      // --codes
    bool simulated_table = false;            // --sim: the simulated unit's table applies
};

}  // namespace korvex::tool
