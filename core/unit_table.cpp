// SPDX-License-Identifier: MIT
#include "core/unit_table.h"

#include <array>
#include <new>

namespace korvex {
namespace {

// The table is made on first use and never destroyed: a unit still open at
// process exit keeps a worker thread, a lock and a handle that a static
// destructor must not tear down under it.
struct LibraryState {
    std::array<UnitSlot, MAX_UNITS> slots;
};

LibraryState& State() {
    alignas(LibraryState) static unsigned char storage[sizeof(LibraryState)];
    static LibraryState* state = [] {
        auto* made = new (storage) LibraryState();
        for (int id = 0; id < MAX_UNITS; ++id)
            made->slots[static_cast<std::size_t>(id)].unit_id = static_cast<std::int16_t>(id);
        return made;
    }();
    return *state;
}

}  // namespace

UnitSlot* Slot_Find(std::int16_t unit_id) {
    if (unit_id < 0 || unit_id >= MAX_UNITS) return nullptr;
    return &State().slots[static_cast<std::size_t>(unit_id)];
}

UnitSlot& Slot_At(int unit_id) { return State().slots[static_cast<std::size_t>(unit_id)]; }

}  // namespace korvex
