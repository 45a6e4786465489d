/* SPDX-License-Identifier: MIT */
// UTF-8 to UTF-16, for the names under which simulated units enumerate.
#pragma once

#include <string>
#include <string_view>

namespace korvex::sim {

// False for input that is not well-formed UTF-8 (`out` is then unspecified).
bool Utf16_From_Utf8(std::string_view in, std::u16string& out);

}  // namespace korvex::sim
