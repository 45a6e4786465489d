/* SPDX-License-Identifier: MIT */
// Which range table turns a unit's codes into volts: --ranges FILE first;
// with --sim the simulated table; otherwise the config file's
// entry for the unit ID (ranges/config.h); otherwise none, and the values
// stay in codes.
#pragma once

#include <optional>
#include <string>

#include "range_table.h"
#include "value_options.h"

namespace korvex::tool {

struct RangeChoice {
    std::optional<ranges::RangeTable> table;
    std::optional<std::string> source;  // the table's path, or "simulated"
    bool volts = false;                 // the values are given in volts

    const ranges::RangeSpan* Span(long long range) const;
};

// Finds the table for `unit_id`. Returns EXIT_OK, or EXIT_USAGE after saying
// on stderr what is wrong (a table or config file that does not read,
// --volts without a table). Without a table it notes once that the values
// stay in codes.
int Range_Choice_Make(const ValueOptions& options, long long unit_id, RangeChoice* choice);

}  // namespace korvex::tool
