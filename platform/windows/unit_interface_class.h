/* SPDX-License-Identifier: MIT */
// The device-interface class under which the unit's driver registers every
// unit: {051E6ACE-7131-4F55-AE16-E3797ACFBF0D}.
#pragma once

#include <windows.h>

namespace korvex::platform::windows {

inline constexpr GUID UNIT_INTERFACE_CLASS = {
    0x051E6ACE, 0x7131, 0x4F55, {0xAE, 0x16, 0xE3, 0x79, 0x7A, 0xCF, 0xBF, 0x0D}};

}  // namespace korvex::platform::windows
