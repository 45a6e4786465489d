/* SPDX-License-Identifier: MIT */
// What `korvex --version` prints: the tool's version and that of each
// Korvex library it finds.
#pragma once

#include <string>

namespace korvex::tool {

std::string Version_Text();

// The tool's own version, "0.4.0": the one place that knows it, so that a new
// version rebuilds this file alone.
const char* Tool_Version();

}  // namespace korvex::tool
