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

// The status, with the trigger modes the page offers ("trigger_modes": name,
// whether it takes a level, a line about it).
std::string Status_Json(const ScopeStatus& status);

std::string Frame_Json(const ScopeFrame& frame, const ScopeStatus& status);

// A JSON string literal of `text`, quotes included.
std::string Json_Quote(const std::string& text);

}  // namespace korvex::scope
