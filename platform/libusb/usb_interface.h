/* SPDX-License-Identifier: MIT */
// An opened unit interface on libusb: the device handle with the unit's
// interface claimed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct libusb_device_handle;

namespace korvex::platform::libusb_backend {

class LibusbInterface final : public UsbInterface {
public:
    // Takes over `handle`, on which `interface_number` is claimed; the kernel
    // driver detached for the claim (if one was) is attached again on release.
    LibusbInterface(libusb_device_handle* handle, int interface_number, bool reattach_driver);
    ~LibusbInterface() override;
    LibusbInterface(const LibusbInterface&) = delete;
    LibusbInterface& operator=(const LibusbInterface&) = delete;

    TransferResult In_Pipe_Reset() override;
    TransferResult Bulk_Write(const std::uint8_t* data, std::size_t length,
                              std::uint32_t timeout_ms) override;
    TransferResult Bulk_Read(std::uint8_t* data, std::size_t length,
                             std::uint32_t timeout_ms) override;

private:
    TransferResult Bulk_Transfer(std::uint8_t endpoint, std::uint8_t* data, std::size_t length,
                                 std::uint32_t timeout_ms);

    libusb_device_handle* handle_;
    int interface_number_;
    bool reattach_driver_;
};

}  // namespace korvex::platform::libusb_backend
