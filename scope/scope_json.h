/* SPDX-License-Identifier: MIT */
// The page's messages: the acquisition's status and a frame of columns, as
// JSON text. A frame's point i (of ppc per column) stands at
//   x = x0 + floor(i / ppc) * dx + (i % ppc) * dx / 2
// in seconds from the triggering scan (in scans with the external clock);
// window is the span the page shows, in the same unit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scope_source.h"

namespace korvex::scope {

// Volts of codes 0 and 4095 of a list position's range, when a range table
// gives them; the page then shows volts.
struct TraceScale {
    double volts_at_code_0 = 0.0;
    double volts_at_code_4095 = 0.0;
};
using TraceScales = std::vector<std::optional<TraceScale>>;

std::string Status_Json(const ScopeStatus& status, const TraceScales& scales);

std::string Frame_Json(const ScopeFrame& frame, const ScopeStatus& status,
                       const TraceScales& scales);

// A JSON string literal of `text`, quotes included.
std::string Json_Quote(const std::string& text);

}  // namespace korvex::scope
