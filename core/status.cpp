// SPDX-License-Identifier: MIT
#include "core/status.h"

namespace korvex {

// Turns a status code into its text through a switch generated from KORVEX_STATUS_TABLE; values
// outside the table get a fixed fallback.
const char* Status_Text(std::uint16_t status) {
    switch (status) {
#define KORVEX_STATUS_CASE(name, value, text) \
    case value: return text;
        KORVEX_STATUS_TABLE(KORVEX_STATUS_CASE)
#undef KORVEX_STATUS_CASE
    }
    return "unknown status";
}

}  // namespace korvex

extern "C" KORVEX_API const char* Korvex_Status_Text(uint16_t status) {
    return korvex::Status_Text(status);
}
