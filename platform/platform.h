// The platform seam: everything the portable core needs of the operating
// system's USB stack, and nothing more. One backend per platform implements
// these declarations (platform/sim, platform/libusb, platform/windows); a
// shared library links the core with exactly one of them. No OS header is
// included here or anywhere in the core.
//
// Six operations: enumerate, open, reset the IN pipe, bulk write, bulk read,
// release (the UsbInterface destructor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvex::platform {

// Bulk endpoints of the unit.
inline constexpr std::uint8_t EP_OUT = 0x02;
inline constexpr std::uint8_t EP_IN = 0x81;

// Name under which an interface can be opened: the device path on Windows, a
// bus/port string on Linux. UTF-16 code units, so that the core counts a
// path's length the way Windows does. Not NUL-terminated here.
using InterfaceName = std::u16string;

// One present interface of the unit's class, as the enumeration reports it.
struct InterfaceEntry {
    // False when the interface is present (and counted) but its name could
    // not be read; it can then be neither probed nor opened.
    bool name_ok = false;
    InterfaceName name;
};

enum class TransferStatus {
    OK,         // completed; `moved` may still be less than asked (a short reply)
    TIMED_OUT,  // the timeout ran out; `moved` bytes went through before it did
    FAILED,     // the transfer failed (stall, protocol error, ...)
    GONE,       // the device is no longer there; every later transfer fails too
};

struct TransferResult {
    TransferStatus status = TransferStatus::FAILED;
    std::size_t moved = 0;  // bytes actually transferred, whatever the status
    bool ok() const { return status == TransferStatus::OK; }
};

// An opened unit interface: owns the OS handles (file + WinUSB handle, or the
// libusb device handle with its claimed interface). Destroying it is the
// release operation: it frees the USB handle before closing the file handle,
// reattaches a detached kernel driver, and never fails or blocks for longer
// than a transfer timeout. Destroyed on the thread that calls close (or the
// probe's thread for a temporary handle).
//
// Threads: the core serialises all calls on one object (the unit's io_lock,
// or the single thread of a probe or an open), so implementations need no
// lock of their own for one handle. Different handles are used from
// different threads at once.
class UsbInterface {
public:
    virtual ~UsbInterface() = default;

    // Clears a stall of the IN pipe (0x81) and resets its data toggle
    // (WinUsb_ResetPipe / libusb_clear_halt). Returns OK or FAILED/GONE;
    // `moved` is 0.
    virtual TransferResult In_Pipe_Reset() = 0;

    // One synchronous bulk OUT transfer of `length` bytes to 0x02. Ends when
    // the transfer completes, fails, or `timeout_ms` (> 0) runs out; reports
    // the bytes that went out in every case. No retry.
    virtual TransferResult Bulk_Write(const std::uint8_t* data, std::size_t length,
                                      std::uint32_t timeout_ms) = 0;

    // One synchronous bulk IN transfer from 0x81 of at most `length` bytes into
    // `data`. A reply shorter than `length` completes with OK and a smaller
    // `moved`; bytes of `data` beyond `moved` are left untouched. Bounded by
    // `timeout_ms` (> 0) like the write.
    virtual TransferResult Bulk_Read(std::uint8_t* data, std::size_t length,
                                     std::uint32_t timeout_ms) = 0;
};

// Lists the present interfaces of the unit's class in a stable order: the
// same index names the same unit in every new enumeration while the units
// present do not change. At most `limit` entries (the rest are not looked
// at). An enumeration that cannot be made at all gives an empty list.
// Called from any application thread, never concurrently with itself for the
// same library (the core serialises opens and closes); may allocate.
std::vector<InterfaceEntry> Interfaces_Enumerate(std::uint32_t limit);

// Opens the interface of that name for bulk transfers (CreateFileW +
// WinUsb_Initialize, or libusb_open + claim). Returns null on any failure; a
// partly made handle is released before returning. Called from any
// application thread.
std::unique_ptr<UsbInterface> Interface_Open(const InterfaceName& name);

}  // namespace korvex::platform
