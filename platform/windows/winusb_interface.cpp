// SPDX-License-Identifier: MIT
#include "platform/windows/winusb_interface.h"

#include <limits>
#include <new>
#include <string>

#include "platform/in_pipe_drain.h"
#include "platform/windows/transfer_status.h"
#include "platform/windows/win32_calls.h"

namespace korvex::platform {
namespace windows {
namespace {

TransferResult Result_Of(TransferStatus status, std::size_t moved = 0) {
    TransferResult result;
    result.status = status;
    result.moved = moved;
    return result;
}

// A WinUSB call that returned FALSE. WinUSB documents the length it hands
// back only for a transfer that completed; for one that failed or timed out
// (cancelled when PIPE_TRANSFER_TIMEOUT ran out) it gives no count the
// library may go by, so none is reported.
TransferResult Last_Error_Result() {
    TransferResult result = Result_Of(Transfer_Status_From_Error(GetLastError()));
    result.moved_known = false;
    return result;
}

}  // namespace

WinUsbInterface::~WinUsbInterface() {
    const Win32Calls& calls = Win32_Calls();
    if (usb_ != nullptr) calls.WinUsb_Free(usb_);
    if (file_ != INVALID_HANDLE_VALUE) calls.CloseHandle(file_);
}

bool WinUsbInterface::Open(const InterfaceName& name) {
    const Win32Calls& calls = Win32_Calls();
    // The seam's names carry no terminator; CreateFileW needs one.
    const std::wstring path(name.begin(), name.end());
    file_ = calls.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return false;
    WINUSB_INTERFACE_HANDLE usb = nullptr;
    if (!calls.WinUsb_Initialize(file_, &usb)) return false;  // the destructor closes the file
    usb_ = usb;
    // By default WinUSB keeps the bytes a reply brings beyond a read's
    // buffer and hands them to the next read, which would then take this
    // exchange's bytes as its own. With partial reads off such a read fails
    // instead, and the exchange's IN pipe reset throws the rest away.
    UCHAR partial_reads = FALSE;
    return calls.WinUsb_SetPipePolicy(usb_, EP_IN, ALLOW_PARTIAL_READS, sizeof partial_reads,
                                      &partial_reads) != FALSE;
}

bool WinUsbInterface::Pipe_Timeout_Set(std::uint8_t pipe, std::uint32_t timeout_ms,
                                       TransferStatus* status) {
    std::uint32_t& last = pipe == EP_IN ? in_timeout_ms_ : out_timeout_ms_;
    if (last == timeout_ms) return true;
    ULONG value = timeout_ms;
    if (!Win32_Calls().WinUsb_SetPipePolicy(usb_, pipe, PIPE_TRANSFER_TIMEOUT, sizeof value,
                                            &value)) {
        *status = Transfer_Status_From_Error(GetLastError());
        return false;
    }
    last = timeout_ms;
    return true;
}

TransferResult WinUsbInterface::In_Pipe_Reset() {
    // Abort cancels whatever is pending on the pipe, flush drops the surplus
    // bytes WinUSB keeps from a read that the unit overran, reset clears a
    // stall and the data toggle. What the unit itself still holds for the
    // host leaves it only by being read: the drain.
    const Win32Calls& calls = Win32_Calls();
    if (!calls.WinUsb_AbortPipe(usb_, EP_IN) || !calls.WinUsb_FlushPipe(usb_, EP_IN) ||
        !calls.WinUsb_ResetPipe(usb_, EP_IN)) {
        TransferResult refused = Last_Error_Result();
        refused.moved_known = true;  // nothing was read
        return refused;
    }
    return In_Pipe_Drain(*this);
}

TransferResult WinUsbInterface::Bulk_Write(const std::uint8_t* data, std::size_t length,
                                           std::uint32_t timeout_ms) {
    if (length > std::numeric_limits<ULONG>::max()) return Result_Of(TransferStatus::FAILED);
    TransferStatus refused = TransferStatus::FAILED;
    if (!Pipe_Timeout_Set(EP_OUT, timeout_ms, &refused)) return Result_Of(refused);
    ULONG moved = 0;
    // WinUSB takes a non-const buffer for writes too; it only reads it.
    if (!Win32_Calls().WinUsb_WritePipe(usb_, EP_OUT, const_cast<PUCHAR>(data),
                                        static_cast<ULONG>(length), &moved, nullptr)) {
        return Last_Error_Result();
    }
    return Result_Of(TransferStatus::OK, moved);
}

TransferResult WinUsbInterface::Bulk_Read(std::uint8_t* data, std::size_t length,
                                          std::uint32_t timeout_ms) {
    if (length > std::numeric_limits<ULONG>::max()) return Result_Of(TransferStatus::FAILED);
    TransferStatus refused = TransferStatus::FAILED;
    if (!Pipe_Timeout_Set(EP_IN, timeout_ms, &refused)) return Result_Of(refused);
    ULONG moved = 0;
    if (!Win32_Calls().WinUsb_ReadPipe(usb_, EP_IN, data, static_cast<ULONG>(length), &moved,
                                       nullptr)) {
        return Last_Error_Result();
    }
    return Result_Of(TransferStatus::OK, moved);
}

}  // namespace windows

std::unique_ptr<UsbInterface> Interface_Open(const InterfaceName& name) {
    std::unique_ptr<windows::WinUsbInterface> usb(new (std::nothrow) windows::WinUsbInterface);
    if (usb == nullptr || !usb->Open(name)) return nullptr;
    return usb;
}

}  // namespace korvex::platform
