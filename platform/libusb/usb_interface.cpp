// SPDX-License-Identifier: MIT
#include "platform/libusb/usb_interface.h"

#include <libusb.h>

#include <climits>
#include <memory>

#include "platform/in_pipe_drain.h"
#include "platform/libusb/device_list.h"
#include "platform/libusb/interface_name.h"
#include "platform/libusb/unit_matching.h"
#include "platform/libusb/usb_context.h"
#include "platform/libusb/usb_error.h"

namespace korvex::platform::libusb_backend {

LibusbInterface::LibusbInterface(libusb_device_handle* handle, int interface_number,
                                 bool reattach_driver)
    : handle_(handle), interface_number_(interface_number), reattach_driver_(reattach_driver) {}

LibusbInterface::~LibusbInterface() {
    // Each step is tried even when the device has gone; none of them waits
    // for the device.
    libusb_release_interface(handle_, interface_number_);
    if (reattach_driver_) libusb_attach_kernel_driver(handle_, interface_number_);
    libusb_close(handle_);
}

TransferResult LibusbInterface::In_Pipe_Reset() {
    // libusb's synchronous transfers leave nothing pending once they return
    // (a timed-out one is cancelled and reaped before it does), so clearing
    // the halt and draining what the unit still has queued is all there is.
    // libusb reports the bytes a failed or timed-out read moved, so the
    // drain's count is known.
    const TransferResult cleared = Transfer_Result_From(libusb_clear_halt(handle_, EP_IN), 0);
    if (!cleared.ok()) return cleared;
    return In_Pipe_Drain(*this);
}

TransferResult LibusbInterface::Bulk_Write(const std::uint8_t* data, std::size_t length,
                                           std::uint32_t timeout_ms) {
    // libusb takes an unsigned char* for both directions; an OUT transfer
    // only reads it.
    return Bulk_Transfer(EP_OUT, const_cast<std::uint8_t*>(data), length, timeout_ms);
}

TransferResult LibusbInterface::Bulk_Read(std::uint8_t* data, std::size_t length,
                                          std::uint32_t timeout_ms) {
    return Bulk_Transfer(EP_IN, data, length, timeout_ms);
}

TransferResult LibusbInterface::Bulk_Transfer(std::uint8_t endpoint, std::uint8_t* data,
                                              std::size_t length, std::uint32_t timeout_ms) {
    if (length > static_cast<std::size_t>(INT_MAX))
        return TransferResult{TransferStatus::FAILED, 0};
    // libusb reads a timeout of 0 as "wait for ever"; the seam never asks for
    // that.
    const unsigned int timeout = timeout_ms == 0 ? 1u : timeout_ms;
    int moved = 0;
    const int r =
        libusb_bulk_transfer(handle_, endpoint, data, static_cast<int>(length), &moved, timeout);
    return Transfer_Result_From(r, moved > 0 ? static_cast<std::size_t>(moved) : 0);
}

}  // namespace korvex::platform::libusb_backend

namespace korvex::platform {

std::unique_ptr<UsbInterface> Interface_Open(const InterfaceName& name) {
    using namespace libusb_backend;
    const std::optional<InterfaceLocation> location = Interface_Name_Parse(name);
    if (!location) return nullptr;
    const DeviceList list(Usb_Context_Get());
    for (const PresentDevice& device : list.Devices()) {
        if (device.key.bus != location->bus || device.key.ports != location->ports) continue;
        // Whatever sits at that port now must still be a unit with that
        // interface: a name never opens a device of another kind.
        const UnitInterfaces units = Unit_Interfaces_Get(device.device, device.key);
        if (units.configuration != location->configuration) return nullptr;
        bool listed = false;
        for (const std::uint8_t number : units.interface_numbers)
            listed = listed || number == location->interface_number;
        if (!listed) return nullptr;

        libusb_device_handle* handle = nullptr;
        if (libusb_open(device.device, &handle) != LIBUSB_SUCCESS) return nullptr;
        const int interface_number = location->interface_number;
        bool detached = false;
        if (libusb_kernel_driver_active(handle, interface_number) == 1) {
            if (libusb_detach_kernel_driver(handle, interface_number) != LIBUSB_SUCCESS) {
                libusb_close(handle);
                return nullptr;
            }
            detached = true;
        }
        if (libusb_claim_interface(handle, interface_number) != LIBUSB_SUCCESS) {
            if (detached) libusb_attach_kernel_driver(handle, interface_number);
            libusb_close(handle);
            return nullptr;
        }
        // Construction of the owner allocates; if that throws, the handle
        // is released here rather than leaked, and no exception goes on.
        try {
            return std::make_unique<LibusbInterface>(handle, interface_number, detached);
        } catch (...) {
            libusb_release_interface(handle, interface_number);
            if (detached) libusb_attach_kernel_driver(handle, interface_number);
            libusb_close(handle);
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace korvex::platform
