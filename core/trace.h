/* SPDX-License-Identifier: MIT */
// The trace hook: what every exchange with a unit reports to an application
// that asked for it (Korvex_Trace_Set). The library itself never prints; the
// hook is the application's.
#pragma once

#include <atomic>

#include "korvex.h"

namespace korvex {

// Set while a hook is installed: the one load an exchange makes when no one
// traces.
inline std::atomic<bool> trace_hook_installed{false};

inline bool Trace_Active() { return trace_hook_installed.load(std::memory_order_acquire); }

// Calls the hook with `record` on this thread. Nothing when none is
// installed, or when called from inside the hook (an exchange the hook
// itself caused is not reported, so a hook never feeds itself).
void Trace_Emit(const KorvexTraceRecord& record);

}  // namespace korvex
