// SPDX-License-Identifier: MIT
// Korvex_Interface_Name_Get: the name of the interface a unit is open
// through, as the slot's claim holds it (core/slot_claims.h).
#include <cstring>

#include "core/export_guard.h"
#include "core/slot_claims.h"
#include "core/unit_table.h"
#include "core/utf8_from_utf16.h"
#include "device/interfaces.h"

namespace korvex {
namespace {

// Every name a slot can hold (DEVICE_PATH_CHARS - 1 code units at most, each
// at most three bytes of UTF-8) fits the bound the header promises.
static_assert((DEVICE_PATH_CHARS - 1) * 3 + 1 <= KORVEX_INTERFACE_NAME_MAX);

StatusCode Interface_Name_Get(std::int16_t unit_id, char* name, std::int32_t capacity) {
    if (Slot_Open_Find(unit_id) == nullptr) return STATUS_NOT_OPEN;
    if (name == nullptr) return STATUS_BAD_PARAMETER;
    platform::InterfaceName held;
    if (!Interface_Name_Held(unit_id, &held)) return STATUS_NOT_OPEN;
    const std::string text = Utf8_From_Utf16(held);
    if (capacity < 0 || text.size() + 1 > static_cast<std::size_t>(capacity))
        return STATUS_BAD_PARAMETER;
    std::memcpy(name, text.c_str(), text.size() + 1);
    return STATUS_OK;
}

}  // namespace
}  // namespace korvex

extern "C" KORVEX_API uint16_t Korvex_Interface_Name_Get(int16_t unit_id, char* name,
                                                         int32_t capacity) {
    return korvex::Export_Guard(
        [&] { return korvex::Interface_Name_Get(unit_id, name, capacity); });
}
