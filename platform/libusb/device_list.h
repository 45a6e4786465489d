/* SPDX-License-Identifier: MIT */
// The USB devices present now, in the order of their place on the bus.
#pragma once

#include <vector>

#include "platform/libusb/unit_matching.h"

struct libusb_context;
struct libusb_device;

namespace korvex::platform::libusb_backend {

struct PresentDevice {
    libusb_device* device = nullptr;  // referenced by the DeviceList
    DeviceKey key;
};

// One libusb device list, freed with the object. Root hubs are left out (they
// have no port path and are never units); the rest is sorted by bus number,
// then port path. Empty when the context is null or the list cannot be had.
class DeviceList {
public:
    explicit DeviceList(libusb_context* context);
    ~DeviceList();
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    const std::vector<PresentDevice>& Devices() const { return devices_; }

private:
    libusb_device** list_ = nullptr;
    std::vector<PresentDevice> devices_;
};

}  // namespace korvex::platform::libusb_backend
