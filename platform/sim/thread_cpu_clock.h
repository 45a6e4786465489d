/* SPDX-License-Identifier: MIT */
// The CPU time of the calling thread, for telling apart what the simulated
// units cost the threads that drive them (the acquisition workers) from what
// the library costs them. A sleeping thread's clock stands still, so a
// stretch measured with it never counts the bus time a transfer waits out.
#pragma once

#include <cstdint>

namespace korvex::sim {

// Whether Thread_Cpu_Ns measures anything here: Linux only. Elsewhere it
// answers 0 always, and the units' CPU counters stay 0.
constexpr bool THREAD_CPU_CLOCK_AVAILABLE =
#if defined(__linux__)
    true;
#else
    false;
#endif

// Nanoseconds the calling thread has run (0 where there is no such clock).
std::int64_t Thread_Cpu_Ns() noexcept;

// What one Thread_Cpu_Ns costs the thread, measured once (0 where there is
// no clock). A stretch bracketed by two reads holds about one read's cost;
// the halves before the first reading and after the second fall outside it,
// together about one more, which a caller charging the stretch adds back.
std::int64_t Thread_Cpu_Read_Ns() noexcept;

}  // namespace korvex::sim
