/* SPDX-License-Identifier: MIT */
// UTF-16 to UTF-8, for the interface names the library hands out.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

// A lone surrogate (a name the platform did not check) becomes U+FFFD, so
// the result is always well-formed UTF-8.
std::string Utf8_From_Utf16(std::u16string_view in);

}  // namespace korvex
