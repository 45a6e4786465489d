// SPDX-License-Identifier: MIT
// Interfaces_Enumerate for Linux: the unit interfaces in the order of their
// place on the bus (bus number, port path, interface number), so that a
// member index names the same unit in every enumeration while the devices
// present do not change.
#include "platform/libusb/device_list.h"
#include "platform/libusb/interface_name.h"
#include "platform/libusb/unit_matching.h"
#include "platform/libusb/usb_context.h"
#include "platform/platform.h"

namespace korvex::platform {

std::vector<InterfaceEntry> Interfaces_Enumerate(std::uint32_t limit) {
    using namespace libusb_backend;
    std::vector<InterfaceEntry> entries;
    const DeviceList list(Usb_Context_Get());

    std::vector<DeviceKey> present;
    present.reserve(list.Devices().size());
    for (const PresentDevice& device : list.Devices()) present.push_back(device.key);
    Unit_Interfaces_Keep_Only(present);

    // Devices are asked in bus order and only until the limit is reached, so
    // the ones past it are not looked at.
    for (const PresentDevice& device : list.Devices()) {
        if (entries.size() >= limit) break;
        const UnitInterfaces units = Unit_Interfaces_Get(device.device, device.key);
        for (const std::uint8_t interface_number : units.interface_numbers) {
            if (entries.size() >= limit) break;
            InterfaceLocation location{device.key.bus, device.key.ports, units.configuration,
                                       interface_number};
            entries.push_back(InterfaceEntry{true, Interface_Name_Format(location)});
        }
    }
    return entries;
}

}  // namespace korvex::platform
