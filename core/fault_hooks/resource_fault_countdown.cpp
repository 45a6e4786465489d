// SPDX-License-Identifier: MIT
#include "core/fault_hooks/resource_fault_countdown.h"

#include <atomic>

#include "core/resource_faults.h"

namespace korvex {
namespace {
// Makes one chosen call of the hook fail: armed with 3, two pass, the third hits, later ones pass.
std::atomic<int> fault_countdown{0};
}

void Resource_Fault_Arm(int countdown) { fault_countdown.store(countdown); }

bool Resource_Fault_Hit() {
    int current = fault_countdown.load();
    while (current > 0) {
        // A failed exchange reloads `current` for another try.
        if (fault_countdown.compare_exchange_weak(current, current - 1)) return current == 1;
    }
    return false;
}

}  // namespace korvex
