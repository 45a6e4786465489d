// SPDX-License-Identifier: MIT
#include "platform/sim/thread_cpu_clock.h"

#include <algorithm>

#if defined(__linux__)
#include <time.h>
#endif

namespace korvex::sim {

std::int64_t Thread_Cpu_Ns() noexcept {
#if defined(__linux__)
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
#else
    return 0;
#endif
}

std::int64_t Thread_Cpu_Read_Ns() noexcept {
    // The least step between consecutive reads: one read's whole cost, the
    // thread's preemptions and interrupts left out.
    static const std::int64_t cost = [] {
        std::int64_t least = 0;
        std::int64_t previous = Thread_Cpu_Ns();
        for (int i = 0; i < 32; ++i) {
            const std::int64_t now = Thread_Cpu_Ns();
            least = i == 0 ? now - previous : std::min(least, now - previous);
            previous = now;
        }
        return std::max<std::int64_t>(least, 0);
    }();
    return cost;
}

}  // namespace korvex::sim
