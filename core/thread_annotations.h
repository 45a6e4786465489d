/* SPDX-License-Identifier: MIT */
// Clang thread-safety annotations (no-ops elsewhere). `-Wthread-safety`
// checks them in clang builds.
#pragma once

#if defined(__clang__)
#define KORVEX_TSA(x) __attribute__((x))
#else
// Expands to nothing, so the annotation and its arguments vanish before the compiler parses them.
#define KORVEX_TSA(x)
#endif

#define CAPABILITY(x) KORVEX_TSA(capability(x))
#define SCOPED_CAPABILITY KORVEX_TSA(scoped_lockable)
#define GUARDED_BY(x) KORVEX_TSA(guarded_by(x))
// Guards the data a pointer points to, whereas GUARDED_BY guards the variable itself.
#define PT_GUARDED_BY(x) KORVEX_TSA(pt_guarded_by(x))
#define REQUIRES(...) KORVEX_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KORVEX_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KORVEX_TSA(release_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was obtained, as in
// TRY_ACQUIRE(true).
#define TRY_ACQUIRE(...) KORVEX_TSA(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS KORVEX_TSA(no_thread_safety_analysis)
