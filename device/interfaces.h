// The present interfaces of the unit's class, by member index.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace korvex {

// Device paths hold at most 260 characters and the terminator.
inline constexpr std::size_t DEVICE_PATH_CHARS = 261;
// The most interfaces counted, and the most with which an open goes on.
inline constexpr std::uint32_t INTERFACE_SCAN_LIMIT = 20;

// Number of present interfaces, 0 to INTERFACE_SCAN_LIMIT.
std::uint32_t Interface_Count();

// The name of member index `index` in a new enumeration. False when there is
// no such index, its name could not be read, or it has 261 characters or
// more (it could not be passed on in a device-path buffer).
bool Interface_Path_Get(std::uint32_t index, platform::InterfaceName* name);

// Opens member index `index`: a new enumeration, then the platform's open.
// Null when the path cannot be had or the open fails.
std::unique_ptr<platform::UsbInterface> Interface_Open(std::uint32_t index);

}  // namespace korvex
