// SPDX-License-Identifier: MIT
#include "platform/libusb/ms_os_descriptors.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace korvex::platform::libusb_backend {

namespace {

constexpr std::uint8_t DT_BOS = 0x0F;
constexpr std::uint8_t DT_DEVICE_CAPABILITY = 0x10;
constexpr std::uint8_t CAPABILITY_PLATFORM = 0x05;
// {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F} in the byte order a GUID travels in.
constexpr std::uint8_t MS_OS_20_PLATFORM_UUID[16] = {
    0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
// Windows 8.1, the first version that reads MS OS 2.0 descriptors.
constexpr std::uint32_t MS_OS_20_FIRST_WINDOWS_VERSION = 0x06030000;
constexpr std::size_t SET_HEADER_LENGTH = 10;

constexpr std::uint16_t SET_HEADER = 0x00;
constexpr std::uint16_t SUBSET_HEADER_CONFIGURATION = 0x01;
constexpr std::uint16_t SUBSET_HEADER_FUNCTION = 0x02;
constexpr std::uint16_t FEATURE_REG_PROPERTY = 0x04;
constexpr std::uint16_t REG_SZ = 1;
constexpr std::uint16_t REG_MULTI_SZ = 7;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool Same_Ignoring_Case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// UTF-16LE strings separated by NUL code units (one string for REG_SZ, a
// list for REG_MULTI_SZ), as ASCII; anything outside ASCII becomes a byte no
// name or GUID contains.
std::vector<std::string> Strings_Decode(const std::uint8_t* data, std::size_t bytes) {
    std::vector<std::string> strings;
    std::string current;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const std::uint16_t unit = Le16(data + i);
        if (unit == 0) {
            if (!current.empty()) strings.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(unit < 0x80 ? static_cast<char>(unit) : '\x7F');
        }
    }
    if (!current.empty()) strings.push_back(std::move(current));
    return strings;
}

// True when a registry property feature descriptor of `length` bytes at `p`
// gives the device-interface class `guid`; nullopt when it is malformed.
std::optional<bool> Property_Names_Class(const std::uint8_t* p, std::size_t length,
                                         std::string_view guid) {
    if (length < 10) return std::nullopt;
    const std::uint16_t data_type = Le16(p + 4);
    const std::size_t name_length = Le16(p + 6);
    if (8 + name_length + 2 > length) return std::nullopt;
    const std::size_t data_length = Le16(p + 8 + name_length);
    if (10 + name_length + data_length > length) return std::nullopt;
    if (data_type != REG_SZ && data_type != REG_MULTI_SZ) return false;
    const std::vector<std::string> name = Strings_Decode(p + 8, name_length);
    if (name.size() != 1 || (!Same_Ignoring_Case(name[0], "DeviceInterfaceGUIDs") &&
                             !Same_Ignoring_Case(name[0], "DeviceInterfaceGUID")))
        return false;
    for (const std::string& value : Strings_Decode(p + 10 + name_length, data_length))
        if (Same_Ignoring_Case(value, guid)) return true;
    return false;
}

}  // namespace

std::optional<DescriptorSetRequest> Descriptor_Set_Request_Find(const std::uint8_t* bos,
                                                                std::size_t length) {
    if (length < 5 || bos[0] < 5 || bos[1] != DT_BOS) return std::nullopt;
    const std::size_t end = std::min<std::size_t>(Le16(bos + 2), length);
    std::optional<DescriptorSetRequest> best;
    std::uint32_t best_version = 0;
    for (std::size_t p = bos[0]; p < end;) {
        const std::size_t capability_length = bos[p];
        if (capability_length < 3 || p + capability_length > end) return std::nullopt;
        const std::uint8_t* capability = bos + p;
        if (capability[1] == DT_DEVICE_CAPABILITY && capability[2] == CAPABILITY_PLATFORM &&
            capability_length >= 20 &&
            std::memcmp(capability + 4, MS_OS_20_PLATFORM_UUID, sizeof MS_OS_20_PLATFORM_UUID) ==
                0) {
            // Descriptor set information records of 8 bytes each:
            // dwWindowsVersion, wMSOSDescriptorSetTotalLength, bMS_VendorCode,
            // bAltEnumCode.
            for (std::size_t q = 20; q + 8 <= capability_length; q += 8) {
                const std::uint32_t version = Le32(capability + q);
                const std::uint16_t total_length = Le16(capability + q + 4);
                if (version < MS_OS_20_FIRST_WINDOWS_VERSION || total_length < SET_HEADER_LENGTH)
                    continue;
                if (!best || version > best_version) {
                    best = DescriptorSetRequest{capability[q + 6], total_length};
                    best_version = version;
                }
            }
        }
        p += capability_length;
    }
    return best;
}

std::vector<std::uint8_t> Class_Interfaces_Find(const std::uint8_t* set, std::size_t length,
                                                const ActiveConfiguration& configuration,
                                                std::string_view guid) {
    if (length < SET_HEADER_LENGTH || Le16(set) != SET_HEADER_LENGTH || Le16(set + 2) != SET_HEADER)
        return {};
    const std::size_t total = Le16(set + 8);
    if (total < SET_HEADER_LENGTH || total > length) return {};

    std::vector<std::uint8_t> found;
    bool in_configuration = false, in_function = false;
    std::size_t configuration_end = 0, function_end = 0;
    std::uint8_t configuration_index = 0, first_interface = 0;

    for (std::size_t p = SET_HEADER_LENGTH; p < total;) {
        if (in_function && p >= function_end) in_function = false;
        if (in_configuration && p >= configuration_end) in_configuration = in_function = false;
        const std::size_t scope_end =
            in_function ? function_end : (in_configuration ? configuration_end : total);
        if (p + 4 > scope_end) return {};
        const std::size_t descriptor_length = Le16(set + p);
        const std::uint16_t type = Le16(set + p + 2);
        if (descriptor_length < 4 || p + descriptor_length > scope_end) return {};
        const std::uint8_t* descriptor = set + p;

        switch (type) {
            case SET_HEADER: return {};
            case SUBSET_HEADER_CONFIGURATION: {
                if (descriptor_length < 8 || in_configuration) return {};
                const std::size_t subset_length = Le16(descriptor + 6);
                if (subset_length < 8 || p + subset_length > total) return {};
                in_configuration = true;
                configuration_index = descriptor[4];
                configuration_end = p + subset_length;
                break;
            }
            case SUBSET_HEADER_FUNCTION: {
                if (descriptor_length < 8 || in_function) return {};
                const std::size_t subset_length = Le16(descriptor + 6);
                const std::size_t outer_end = in_configuration ? configuration_end : total;
                if (subset_length < 8 || p + subset_length > outer_end) return {};
                in_function = true;
                first_interface = descriptor[4];
                function_end = p + subset_length;
                break;
            }
            case FEATURE_REG_PROPERTY: {
                const std::optional<bool> names =
                    Property_Names_Class(descriptor, descriptor_length, guid);
                if (!names) return {};
                if (!*names) break;
                if (in_configuration && configuration_index != configuration.index) break;
                const std::vector<std::uint8_t>& present = configuration.interface_numbers;
                if (in_function) {
                    if (std::find(present.begin(), present.end(), first_interface) != present.end())
                        found.push_back(first_interface);
                } else if (present.size() == 1) {
                    found.push_back(present[0]);
                }
                break;
            }
            default: break;  // compatible ID, model ID, ...: nothing to do with the class
        }
        p += descriptor_length;
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace korvex::platform::libusb_backend
