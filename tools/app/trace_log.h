/* SPDX-License-Identifier: MIT */
// The tool's trace: one line on stderr for every exchange with a unit, from
// the library's trace hook (Korvex_Trace_Set), when -v/--verbose or
// KORVEX_LOG=debug asks for it.
#pragma once

#include <string>

#include "korvex_api.h"

namespace korvex::tool {

// True when KORVEX_LOG asks for the trace ("debug", any case).
bool Trace_Wanted_By_Environment();

// Installs the line-per-exchange hook. A library without the hook gets a
// warning, and the tool goes on without the trace.
void Trace_Log_Install(const KorvexApi& api);

// "korvex: trace: 21:03:04.123456 unit 0 cmd 0x60 wrote 1/1 read 4/4 ok 0.153 ms"
std::string Trace_Line(const KorvexTraceRecord& record, decltype(&Korvex_Status_Text) status_text);

}  // namespace korvex::tool
