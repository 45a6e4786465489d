/* SPDX-License-Identifier: MIT */
// An opened unit interface on Windows: the device path's file handle and the
// WinUSB handle made on it.
#pragma once

#include <windows.h>

#include <winusb.h>

#include <cstdint>

#include "platform/platform.h"

namespace korvex::platform::windows {

class WinUsbInterface final : public UsbInterface {
public:
    WinUsbInterface() = default;
    WinUsbInterface(const WinUsbInterface&) = delete;
    WinUsbInterface& operator=(const WinUsbInterface&) = delete;
    // WinUsb_Free, then CloseHandle: the WinUSB handle lives on the file.
    ~WinUsbInterface() override;

    // CreateFileW on the device path, WinUsb_Initialize, then partial reads
    // off on the IN pipe (ALLOW_PARTIAL_READS FALSE). False on any failure,
    // with whatever was made already released (by the destructor).
    bool Open(const InterfaceName& name);

    TransferResult In_Pipe_Reset() override;
    TransferResult Bulk_Write(const std::uint8_t* data, std::size_t length,
                              std::uint32_t timeout_ms) override;
    TransferResult Bulk_Read(std::uint8_t* data, std::size_t length,
                             std::uint32_t timeout_ms) override;

private:
    // The pipe's PIPE_TRANSFER_TIMEOUT, set only when it differs from the
    // value set last on that pipe. False (and the pipe left as it was) when
    // WinUSB refuses it; *status then says why.
    bool Pipe_Timeout_Set(std::uint8_t pipe, std::uint32_t timeout_ms, TransferStatus* status);

    HANDLE file_ = INVALID_HANDLE_VALUE;
    WINUSB_INTERFACE_HANDLE usb_ = nullptr;
    // Last timeout set per pipe, 0 while WinUSB's own default (none) holds.
    std::uint32_t out_timeout_ms_ = 0;
    std::uint32_t in_timeout_ms_ = 0;
};

}  // namespace korvex::platform::windows
