/* SPDX-License-Identifier: MIT */
// What `korvex --version` prints: the tool's version and that of each
// Korvex library it finds.
#pragma once

#include <string>

namespace korvex::tool {

std::string Version_Text();

}  // namespace korvex::tool
