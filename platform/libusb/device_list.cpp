// SPDX-License-Identifier: MIT
#include "platform/libusb/device_list.h"

#include <libusb.h>

#include <algorithm>

#include "platform/libusb/interface_name.h"

namespace korvex::platform::libusb_backend {

DeviceList::DeviceList(libusb_context* context) {
    if (context == nullptr) return;
    const ssize_t count = libusb_get_device_list(context, &list_);
    if (count < 0) {
        // A failed call leaves nothing to free, so the null keeps the destructor from releasing a
        // list.
        list_ = nullptr;
        return;
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list_[i];
        std::uint8_t ports[MAX_PORT_DEPTH];
        const int depth = libusb_get_port_numbers(device, ports, static_cast<int>(MAX_PORT_DEPTH));
        // Zero is a root hub; a negative result, such as a path longer than the array, skips the
        // device too.
        if (depth <= 0) continue;
        PresentDevice present;
        present.device = device;
        present.key.bus = libusb_get_bus_number(device);
        present.key.address = libusb_get_device_address(device);
        present.key.ports.assign(ports, ports + depth);
        devices_.push_back(std::move(present));
    }
    // Port paths compare element by element, so 1 sorts before 1.2, and 1.2 before 1.10. The
    // address stays out of the order because replugging changes it.
    std::sort(devices_.begin(), devices_.end(), [](const PresentDevice& a, const PresentDevice& b) {
        if (a.key.bus != b.key.bus) return a.key.bus < b.key.bus;
        return a.key.ports < b.key.ports;
    });
}

DeviceList::~DeviceList() {
    // The 1 also drops the list's device references, so a device pointer kept beyond this object
    // needs its own reference.
    if (list_ != nullptr) libusb_free_device_list(list_, 1);
}

}  // namespace korvex::platform::libusb_backend
