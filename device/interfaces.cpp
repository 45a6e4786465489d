// SPDX-License-Identifier: MIT
#include "device/interfaces.h"

#include <mutex>

namespace korvex {

std::vector<platform::InterfaceEntry> Interfaces_List() {
    // Opens run side by side, but the platform is asked for one enumeration
    // at a time. Nothing else is done under this lock, and a close never
    // takes it.
    static std::mutex& enumeration_lock = *new std::mutex;
    std::lock_guard<std::mutex> one_at_a_time(enumeration_lock);
    return platform::Interfaces_Enumerate(INTERFACE_SCAN_LIMIT);
}

bool Interface_Name_Usable(const platform::InterfaceEntry& entry) {
    return entry.name_ok && entry.name.size() < DEVICE_PATH_CHARS;
}

}  // namespace korvex
