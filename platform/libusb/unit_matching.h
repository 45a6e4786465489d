/* SPDX-License-Identifier: MIT */
// Which interfaces of a USB device are unit interfaces.
//
// A device is asked only what `lsusb -v` asks too, and only when it may
// carry an answer: devices below USB 2.1 and hubs are asked nothing; others
// are opened (no interface is claimed) and sent GET_DESCRIPTOR(BOS). Only a
// device whose BOS holds the MS OS 2.0 platform capability gets the vendor
// request that the capability names for its descriptor set, and only the
// interfaces that the set gives UNIT_INTERFACE_CLASS count. MS OS 1.0
// descriptors are not read: some devices misbehave when asked for string
// descriptor 0xEE.
//
// The answer is remembered per device (bus, address and port path; a device
// plugged in again gets a new address), so a device is asked once while it
// stays plugged in. A device that could not be asked (no access to its node,
// a request that timed out) is asked again next time.
#pragma once

#include <cstdint>
#include <vector>

struct libusb_device;

namespace korvex::platform::libusb_backend {

// Standard and vendor control requests of the matching.
inline constexpr unsigned DESCRIPTOR_TIMEOUT_MS = 1000;

struct DeviceKey {
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    std::vector<std::uint8_t> ports;  // root hub first
    auto operator<=>(const DeviceKey&) const = default;
};

struct UnitInterfaces {
    std::uint8_t configuration = 0;               // bConfigurationValue of the active configuration
    std::vector<std::uint8_t> interface_numbers;  // ascending; empty: not a unit
};

// The unit interfaces of `device` (whose key is `key`). Safe from every thread.
UnitInterfaces Unit_Interfaces_Get(libusb_device* device, const DeviceKey& key);

// Keeps only the remembered answers of these devices (the ones present now).
void Unit_Interfaces_Keep_Only(const std::vector<DeviceKey>& present);

// Forgets every remembered answer; for tests that replace the USB world,
// together with Usb_Context_Release.
void Unit_Interfaces_Forget();

}  // namespace korvex::platform::libusb_backend
