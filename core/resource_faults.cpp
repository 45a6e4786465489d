// SPDX-License-Identifier: MIT
#include "core/resource_faults.h"

#include <cstdlib>

namespace korvex {

// Wraps malloc and free for the acquisition; zero bytes become one, so null always means failure.
void* Acquisition_Allocate(std::size_t bytes) noexcept {
    if (Resource_Fault_Hit()) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void Acquisition_Free(void* memory) noexcept { std::free(memory); }

}  // namespace korvex
