// SPDX-License-Identifier: MIT
// Korvex_Version: the version the build was made as (the project's version,
// passed in by the build as KORVEX_VERSION_TEXT).
#include "korvex.h"

#ifndef KORVEX_VERSION_TEXT
#error "the build passes KORVEX_VERSION_TEXT, the project's version"
#endif

extern "C" KORVEX_API const char* Korvex_Version(void) { return KORVEX_VERSION_TEXT; }
