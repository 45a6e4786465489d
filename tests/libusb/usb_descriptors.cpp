// SPDX-License-Identifier: MIT
#include "tests/libusb/usb_descriptors.h"

namespace korvex::test {

namespace {

// Low byte first, the byte order of USB descriptors: 0x1209 goes out as 09 12.
void Le16_Append(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Le32_Append(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Widens each char to one code unit, which is right for ASCII text. The cast to uint8_t keeps a
// char above 0x7F from being sign-extended. No terminator is written; callers add their own.
void Utf16_Append(Bytes& out, const std::string& text) {
    for (char c : text) Le16_Append(out, static_cast<std::uint8_t>(c));
}

// The lengths count bytes, terminators included. With the default property name (20 characters, 42
// bytes) and one 38-character GUID (78 bytes, plus 2 for the list end), the property takes 10 + 42
// + 80 = 132 bytes and the whole result 152.
Bytes Function_Features(const SetFunction& function) {
    Bytes out;
    // Compatible ID "WINUSB".
    Le16_Append(out, 20);
    Le16_Append(out, 0x03);
    const char compatible[8] = {'W', 'I', 'N', 'U', 'S', 'B', 0, 0};
    out.insert(out.end(), compatible, compatible + 8);
    // The sub-compatible ID, left empty; these 8 bytes complete the record length of 20.
    out.insert(out.end(), 8, 0);
    // Registry property.
    Bytes name, data;
    Utf16_Append(name, function.property_name);
    Le16_Append(name, 0);
    for (const std::string& guid : function.guids) {
        Utf16_Append(data, guid);
        Le16_Append(data, 0);
    }
    // A REG_MULTI_SZ ends with an empty string after the last terminated one; a REG_SZ has only
    // its own terminator.
    if (!function.single_string) Le16_Append(data, 0);
    // The 10 covers the five 16-bit fields: record length, type, data type, name length and data
    // length.
    Le16_Append(out, static_cast<std::uint16_t>(10 + name.size() + data.size()));
    Le16_Append(out, 0x04);
    Le16_Append(out, function.single_string ? 1 : 7);
    Le16_Append(out, static_cast<std::uint16_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    Le16_Append(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

// Overwrites two bytes in place and never grows the vector; at() throws std::out_of_range when the
// offset does not fit.
void Le16_Store(Bytes& bytes, std::size_t offset, std::uint16_t value) {
    bytes.at(offset) = static_cast<std::uint8_t>(value & 0xFF);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

Bytes Device_Descriptors(std::uint16_t bcd_usb, std::uint8_t device_class,
                         const std::vector<InterfaceSpec>& interfaces) {
    Bytes out = {18, 0x01};
    Le16_Append(out, bcd_usb);
    out.push_back(device_class);
    out.push_back(0);          // subclass
    out.push_back(0);          // protocol
    out.push_back(64);         // bMaxPacketSize0
    Le16_Append(out, 0x1209);  // idVendor
    Le16_Append(out, 0x4B58);  // idProduct
    Le16_Append(out, 0x0100);  // bcdDevice
    // The three string indexes are zero: the device offers no manufacturer, product or serial
    // string.
    out.push_back(0);
    out.push_back(0);
    out.push_back(0);
    out.push_back(1);  // bNumConfigurations

    // Bytes 2 and 3 hold the total length, which is known only once the interfaces are in, so they
    // start as zero. The interface count is the number of specs, so each spec needs an interface
    // number of its own.
    Bytes config = {9, 0x02, 0, 0, static_cast<std::uint8_t>(interfaces.size()), 1, 0, 0x80, 50};
    for (const InterfaceSpec& interface : interfaces) {
        const Bytes descriptor = {9,
                                  0x04,
                                  interface.number,
                                  0,
                                  static_cast<std::uint8_t>(interface.bulk_endpoints.size()),
                                  interface.interface_class,
                                  0,
                                  0,
                                  0};
        config.insert(config.end(), descriptor.begin(), descriptor.end());
        for (std::uint8_t endpoint : interface.bulk_endpoints) {
            // A bulk endpoint with a 512-byte maximum packet (00 02, low byte first).
            const Bytes ep = {7, 0x05, endpoint, 0x02, 0x00, 0x02, 0};
            config.insert(config.end(), ep.begin(), ep.end());
        }
    }
    // The total includes the 9-byte header itself: one interface with two endpoints gives 9 + 9 +
    // 2 * 7 = 32.
    Le16_Store(config, 2, static_cast<std::uint16_t>(config.size()));
    out.insert(out.end(), config.begin(), config.end());
    return out;
}

Bytes Bos_Descriptor(std::optional<std::uint16_t> set_length, std::uint8_t vendor_code) {
    // The last byte counts the capabilities that follow and must agree with the branch below.
    // Presence decides, not value: a `set_length` of 0 still adds the platform capability.
    Bytes out = {5, 0x0F, 0, 0, static_cast<std::uint8_t>(set_length ? 2 : 1)};
    // USB 2.0 extension: LPM supported.
    const Bytes extension = {7, 0x10, 0x02, 0x02, 0, 0, 0};
    out.insert(out.end(), extension.begin(), extension.end());
    if (set_length) {
        // The leading 28 counts these 20 bytes and the 8 appended after them: version 4, set
        // length 2, vendor code 1, alternate enumeration code 1.
        const Bytes platform = {28,   0x10, 0x05, 0,    0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45,
                                0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
        out.insert(out.end(), platform.begin(), platform.end());
        Le32_Append(out, 0x06030000);
        Le16_Append(out, *set_length);
        out.push_back(vendor_code);
        out.push_back(0);
    }
    // 5 + 7 = 12 bytes without the platform capability, 40 with it.
    Le16_Store(out, 2, static_cast<std::uint16_t>(out.size()));
    return out;
}

// Built from the inside out, since each enclosing header states the length of what it holds. One
// device-wide function with 152 bytes of features makes a set of 162 bytes; the same function in a
// subset makes 170.
Bytes Descriptor_Set(const std::vector<SetFunction>& functions,
                     std::optional<std::uint8_t> configuration_index) {
    Bytes body;
    for (const SetFunction& function : functions) {
        const Bytes features = Function_Features(function);
        // Interface 0 is a value like any other and gets a subset header; only an empty optional
        // puts the features directly under the enclosing level.
        if (function.first_interface) {
            Le16_Append(body, 8);
            Le16_Append(body, 0x02);
            body.push_back(*function.first_interface);
            body.push_back(0);
            // A subset's length counts its own 8-byte header as well as its contents.
            Le16_Append(body, static_cast<std::uint16_t>(8 + features.size()));
        }
        body.insert(body.end(), features.begin(), features.end());
    }
    if (configuration_index) {
        Bytes subset;
        Le16_Append(subset, 8);
        Le16_Append(subset, 0x01);
        subset.push_back(*configuration_index);
        subset.push_back(0);
        Le16_Append(subset, static_cast<std::uint16_t>(8 + body.size()));
        subset.insert(subset.end(), body.begin(), body.end());
        // From here on the body is the configuration subset, so the total below takes in its 8
        // bytes too.
        body.swap(subset);
    }
    Bytes out;
    // This is the length of the header alone; the length of the whole set comes last in the
    // header.
    Le16_Append(out, 10);
    Le16_Append(out, 0x00);
    Le32_Append(out, 0x06030000);
    Le16_Append(out, static_cast<std::uint16_t>(10 + body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace korvex::test
