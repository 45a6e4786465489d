// SPDX-License-Identifier: MIT
#include "core/resource_faults.h"

#include <atomic>
#include <cstdlib>

namespace korvex {
namespace {
std::atomic<int> fault_countdown{0};
}

void Resource_Fault_Arm(int countdown) { fault_countdown.store(countdown); }

bool Resource_Fault_Hit() {
    int current = fault_countdown.load();
    // A failed exchange reloads `current`, so concurrent callers each use up a different count.
    // Armed with 3, the calls return false, false, true, then false.
    while (current > 0) {
        if (fault_countdown.compare_exchange_weak(current, current - 1)) return current == 1;
    }
    return false;
}

void* Acquisition_Allocate(std::size_t bytes) noexcept {
    if (Resource_Fault_Hit()) return nullptr;
    // malloc(0) may return null, which would look like a failed allocation.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void Acquisition_Free(void* memory) noexcept { std::free(memory); }

}  // namespace korvex
