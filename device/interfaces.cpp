#include "device/interfaces.h"

namespace korvex {

std::vector<platform::InterfaceEntry> Interfaces_List() {
    return platform::Interfaces_Enumerate(INTERFACE_SCAN_LIMIT);
}

bool Interface_Name_Usable(const platform::InterfaceEntry& entry) {
    return entry.name_ok && entry.name.size() < DEVICE_PATH_CHARS;
}

}  // namespace korvex
