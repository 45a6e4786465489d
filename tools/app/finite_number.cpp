// SPDX-License-Identifier: MIT
#include "finite_number.h"

#include <cmath>
#include <string>

namespace korvex::tool {

// Converts the option text with CLI11's own parser and refuses nan and the infinities; an empty
// result means accepted, and the text itself is left unchanged.
const CLI::Validator& Finite_Number() {
    static const CLI::Validator check(
        [](std::string& text) -> std::string {
            double value = 0.0;
            if (!CLI::detail::lexical_cast(text, value)) return text + " is not a number";
            if (!std::isfinite(value)) return text + " is not a finite number";
            return {};
        },
        "FINITE");
    return check;
}

}  // namespace korvex::tool
