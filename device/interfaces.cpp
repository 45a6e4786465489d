#include "device/interfaces.h"

namespace korvex {

std::uint32_t Interface_Count() {
    return static_cast<std::uint32_t>(platform::Interfaces_Enumerate(INTERFACE_SCAN_LIMIT).size());
}

bool Interface_Path_Get(std::uint32_t index, platform::InterfaceName* name) {
    std::vector<platform::InterfaceEntry> entries = platform::Interfaces_Enumerate(index + 1);
    if (index >= entries.size()) return false;
    platform::InterfaceEntry& entry = entries[index];
    if (!entry.name_ok || entry.name.size() >= DEVICE_PATH_CHARS) return false;
    *name = std::move(entry.name);
    return true;
}

std::unique_ptr<platform::UsbInterface> Interface_Open(std::uint32_t index) {
    platform::InterfaceName name;
    if (!Interface_Path_Get(index, &name)) return nullptr;
    return platform::Interface_Open(name);
}

}  // namespace korvex
