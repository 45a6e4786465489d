/* SPDX-License-Identifier: MIT */
// Descriptor bytes for emulated devices and for the parser tests: device and
// configuration descriptors (the sysfs "descriptors" blob), BOS descriptors
// with or without the MS OS 2.0 platform capability, and MS OS 2.0
// descriptor sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvex::test {

using Bytes = std::vector<std::uint8_t>;

// The unit's interface class GUID, and one that belongs to something else.
inline const std::string UNIT_GUID = "{051E6ACE-7131-4F55-AE16-E3797ACFBF0D}";
inline const std::string OTHER_GUID = "{6B9B0C11-2D2E-4C5F-9E4A-35E2A1A0C0DE}";

inline constexpr std::uint8_t UNIT_VENDOR_CODE = 0x4B;

struct InterfaceSpec {
    std::uint8_t number = 0;
    std::uint8_t interface_class = 0xFF;
    std::vector<std::uint8_t> bulk_endpoints = {0x81, 0x02};
};

// Device descriptor followed by one configuration descriptor (value 1) with
// these interfaces, as sysfs shows them in "descriptors".
Bytes Device_Descriptors(std::uint16_t bcd_usb, std::uint8_t device_class,
                         const std::vector<InterfaceSpec>& interfaces);

// A BOS with a USB 2.0 extension capability and, if `set_length` is given,
// the MS OS 2.0 platform capability naming one descriptor set record for
// Windows 8.1 (vendor code, length).
Bytes Bos_Descriptor(std::optional<std::uint16_t> set_length,
                     std::uint8_t vendor_code = UNIT_VENDOR_CODE);

// One part of a descriptor set: a function subset for `first_interface`, or
// the device as a whole when that is empty; it carries the WINUSB compatible
// ID and a registry property `property_name` (REG_MULTI_SZ, or REG_SZ when
// `single_string`) listing `guids`.
struct SetFunction {
    std::optional<std::uint8_t> first_interface;
    std::vector<std::string> guids;
    std::string property_name = "DeviceInterfaceGUIDs";
    bool single_string = false;
};

// A descriptor set: header, then the functions; inside a configuration subset
// for configuration index `configuration_index` if that is given.
Bytes Descriptor_Set(const std::vector<SetFunction>& functions,
                     std::optional<std::uint8_t> configuration_index = std::nullopt);

// Little-endian 16-bit store, for tests that spoil a length field.
void Le16_Store(Bytes& bytes, std::size_t offset, std::uint16_t value);

}  // namespace korvex::test
