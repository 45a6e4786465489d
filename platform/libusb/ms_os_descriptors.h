/* SPDX-License-Identifier: MIT */
// Reading the Microsoft OS 2.0 descriptors by which a unit names its
// device-interface class. Linux has no device-interface classes; a device
// that installs on Windows without an INF declares the class GUID of its
// WinUSB interface in its MS OS 2.0 descriptor set (a registry property
// "DeviceInterfaceGUIDs"), and the BOS descriptor's platform capability says
// with which vendor request the set is read. Pure functions over the bytes
// the device sent; the I/O is in unit_matching.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvex::platform::libusb_backend {

// The device-interface class of the unit's interface.
inline constexpr std::string_view UNIT_INTERFACE_CLASS = "{051E6ACE-7131-4F55-AE16-E3797ACFBF0D}";

// wIndex of the vendor request that returns the descriptor set.
inline constexpr std::uint16_t MS_OS_20_DESCRIPTOR_INDEX = 7;

// How to ask for the descriptor set, from the BOS platform capability.
struct DescriptorSetRequest {
    std::uint8_t vendor_code = 0;    // bRequest of the vendor request
    std::uint16_t total_length = 0;  // wLength: the whole set
    bool operator==(const DescriptorSetRequest&) const = default;
};

// Looks for the MS OS 2.0 platform capability in a whole BOS descriptor (as
// GET_DESCRIPTOR(BOS) returned it) and, among its descriptor set records, picks
// the one for the newest Windows version. nullopt when the BOS is malformed or
// names no usable descriptor set.
std::optional<DescriptorSetRequest> Descriptor_Set_Request_Find(const std::uint8_t* bos,
                                                                std::size_t length);

// The active configuration, as far as the descriptor set's subsets need it.
struct ActiveConfiguration {
    std::uint8_t index = 0;  // position among the device's configurations, 0-based
    std::vector<std::uint8_t> interface_numbers;  // of its interfaces, in descriptor order
};

// The interface numbers of the active configuration that the descriptor set
// gives the device-interface class `guid` (braces included, compared without
// regard to case), ascending and without repeats:
// - a property inside a function subset names the subset's first interface;
// - a property outside every function subset names the device as a whole,
//   which Windows sees as one WinUSB interface only when the configuration has
//   exactly one interface: that one;
// - a property inside a configuration subset counts only for that
//   configuration; Windows reads the subset's configuration byte as the
//   configuration's index, and so does this.
// A malformed set (a length that does not add up, a descriptor running past
// its subset or the set) names nothing.
std::vector<std::uint8_t> Class_Interfaces_Find(const std::uint8_t* set, std::size_t length,
                                                const ActiveConfiguration& configuration,
                                                std::string_view guid);

}  // namespace korvex::platform::libusb_backend
