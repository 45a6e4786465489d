// SPDX-License-Identifier: MIT
#include "platform/libusb/interface_name.h"

#include <string>

namespace korvex::platform::libusb_backend {

namespace {

void Number_Append(InterfaceName& out, unsigned value) {
    for (char c : std::to_string(value)) out.push_back(static_cast<char16_t>(c));
}

// Reads a decimal number 0..255 without leading zeros at `pos`.
std::optional<std::uint8_t> Number_Read(const InterfaceName& text, std::size_t& pos) {
    const std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
        value = value * 10 + static_cast<unsigned>(text[pos] - u'0');
        if (value > 255) return std::nullopt;
        ++pos;
    }
    const std::size_t digits = pos - start;
    if (digits == 0 || (digits > 1 && text[start] == u'0')) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

bool Separator_Read(const InterfaceName& text, std::size_t& pos, char16_t separator) {
    if (pos >= text.size() || text[pos] != separator) return false;
    ++pos;
    return true;
}

}  // namespace

InterfaceName Interface_Name_Format(const InterfaceLocation& location) {
    InterfaceName out;
    Number_Append(out, location.bus);
    for (std::size_t i = 0; i < location.ports.size(); ++i) {
        out.push_back(i == 0 ? u'-' : u'.');
        Number_Append(out, location.ports[i]);
    }
    out.push_back(u':');
    Number_Append(out, location.configuration);
    out.push_back(u'.');
    Number_Append(out, location.interface_number);
    return out;
}

std::optional<InterfaceLocation> Interface_Name_Parse(const InterfaceName& name) {
    InterfaceLocation location;
    std::size_t pos = 0;
    const auto bus = Number_Read(name, pos);
    if (!bus || !Separator_Read(name, pos, u'-')) return std::nullopt;
    location.bus = *bus;
    do {
        const auto port = Number_Read(name, pos);
        if (!port || *port == 0 || location.ports.size() == MAX_PORT_DEPTH) return std::nullopt;
        location.ports.push_back(*port);
    } while (Separator_Read(name, pos, u'.'));
    if (!Separator_Read(name, pos, u':')) return std::nullopt;
    const auto configuration = Number_Read(name, pos);
    if (!configuration || !Separator_Read(name, pos, u'.')) return std::nullopt;
    const auto interface_number = Number_Read(name, pos);
    if (!interface_number || pos != name.size()) return std::nullopt;
    location.configuration = *configuration;
    location.interface_number = *interface_number;
    return location;
}

}  // namespace korvex::platform::libusb_backend
