/* SPDX-License-Identifier: MIT */
// Status codes of the library, from the one table in korvex.h.
#pragma once

#include <cstdint>

#include "korvex.h"

namespace korvex {

enum StatusCode : std::uint16_t {
#define KORVEX_STATUS_INTERNAL(name, value, text) STATUS_##name = value,
    KORVEX_STATUS_TABLE(KORVEX_STATUS_INTERNAL)
#undef KORVEX_STATUS_INTERNAL
};

const char* Status_Text(std::uint16_t status);

}  // namespace korvex
