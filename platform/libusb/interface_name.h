/* SPDX-License-Identifier: MIT */
// Names of unit interfaces: where the interface sits on the USB tree, written
// the way sysfs names interfaces, "<bus>-<port>[.<port>...]:<config>.<interface>"
// (for example "1-2.4:1.0" is interface 0 of configuration 1 of the device on
// port 4 of the hub on port 2 of bus 1). The name stays the same while the
// unit stays plugged into the same port, and it is at most 39 characters.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace korvex::platform::libusb_backend {

// USB allows at most 7 tiers of ports below a root hub.
inline constexpr std::size_t MAX_PORT_DEPTH = 7;

struct InterfaceLocation {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;  // 1 to MAX_PORT_DEPTH port numbers, root hub first
    std::uint8_t configuration = 0;   // bConfigurationValue
    std::uint8_t interface_number = 0;
    bool operator==(const InterfaceLocation&) const = default;
};

InterfaceName Interface_Name_Format(const InterfaceLocation& location);

// The location a name was made from; nullopt for any text Interface_Name_Format
// cannot have produced.
std::optional<InterfaceLocation> Interface_Name_Parse(const InterfaceName& name);

}  // namespace korvex::platform::libusb_backend
