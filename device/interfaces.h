/* SPDX-License-Identifier: MIT */
// The present interfaces of the unit's class, as one enumeration lists them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace korvex {

// Device paths hold at most 260 characters and the terminator.
inline constexpr std::size_t DEVICE_PATH_CHARS = 261;
// The most interfaces counted, and the most with which an open goes on.
inline constexpr std::uint32_t INTERFACE_SCAN_LIMIT = 20;

// The present interfaces in member-index order, at most INTERFACE_SCAN_LIMIT.
std::vector<platform::InterfaceEntry> Interfaces_List();

// False for an interface whose name could not be read or has 261 characters
// or more (it could not be passed on in a device-path buffer): it can be
// neither probed nor opened.
bool Interface_Name_Usable(const platform::InterfaceEntry& entry);

}  // namespace korvex
