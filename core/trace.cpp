// SPDX-License-Identifier: MIT
#include "core/trace.h"

#include <mutex>
#include <shared_mutex>

#include "core/export_guard.h"

namespace korvex {
namespace {

struct Hook {
    KorvexTraceFunction function = nullptr;
    void* context = nullptr;
};

// Made on first use and never destroyed, like the unit table: a worker still
// tracing at process exit must not find it torn down.
struct TraceState {
    std::mutex hook_mutex;  // guards hook
    Hook hook;
    // Held shared by every call of the hook in progress; a replacement takes
    // it exclusively once, to wait until the calls of the old hook are over.
    std::shared_mutex calls;
};

TraceState& State() {
    static TraceState& state = *new TraceState;
    return state;
}

thread_local bool in_hook = false;

}  // namespace

void Trace_Emit(const KorvexTraceRecord& record) {
    if (in_hook || !Trace_Active()) return;
    TraceState& state = State();
    std::shared_lock<std::shared_mutex> call(state.calls);
    Hook hook;
    {
        std::lock_guard<std::mutex> guard(state.hook_mutex);
        hook = state.hook;
    }
    if (hook.function == nullptr) return;
    in_hook = true;
    try {
        hook.function(&record, hook.context);
    } catch (...) {
        // A hook written in C++ that throws loses its record, nothing more.
    }
    in_hook = false;
}

}  // namespace korvex

extern "C" KORVEX_API uint16_t Korvex_Trace_Set(KorvexTraceFunction function, void* context) {
    return korvex::Export_Guard([&] {
        korvex::TraceState& state = korvex::State();
        {
            std::lock_guard<std::mutex> guard(state.hook_mutex);
            state.hook = korvex::Hook{function, context};
            korvex::trace_hook_installed.store(function != nullptr, std::memory_order_release);
        }
        if (!korvex::in_hook) std::unique_lock<std::shared_mutex> wait(state.calls);
        return korvex::STATUS_OK;
    });
}
