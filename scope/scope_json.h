/* SPDX-License-Identifier: MIT */
// The page's messages: the acquisition's status and a frame of columns, as
// JSON text. A frame's point i (of ppc per column) stands at
//   x = x0 + floor(i / ppc) * dx + (i % ppc) * dx / 2
// in seconds from the triggering scan (in scans with the external clock);
// window is the span the page shows, in the same unit. Each trace is a
// string of two characters per point, the point's code in 12 bits, six to
// a character of the base64 alphabet, high bits first: a quarter of the
// bytes of the values as numbers. The page turns codes into volts with the
// status's volts at codes 0 and 4095 per position. breaks: the column
// indices after each gap, where the trace is not joined.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scope_source.h"

namespace korvex::scope {

std::string Status_Json(const ScopeStatus& status);

// Appends the frame's JSON object to `text`, whose room is reused.
void Frame_Json_Append(std::string* text, const ScopeFrame& frame, const ScopeStatus& status);

// A JSON string literal of `text`, quotes included.
std::string Json_Quote(const std::string& text);

}  // namespace korvex::scope
