// SPDX-License-Identifier: MIT
#include "device/unit_probe.h"

#include "core/unit_exchange.h"

namespace korvex {

std::uint16_t Unit_Id_Probe(const platform::InterfaceName& name) {
    std::unique_ptr<platform::UsbInterface> usb = platform::Interface_Open(name);
    if (usb == nullptr) return NO_UNIT_ID;
    if (!usb->In_Pipe_Reset().ok()) return NO_UNIT_ID;
    std::uint8_t message[2] = {CMD_IDENTIFY, 0x00};
    if (Transfer_Pair(*usb, message, sizeof message, message, sizeof message) != STATUS_OK)
        return NO_UNIT_ID;
    return message[0];
}

}  // namespace korvex
