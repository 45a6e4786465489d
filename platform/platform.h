/* SPDX-License-Identifier: MIT */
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

// The drain of an IN pipe reset (UsbInterface::In_Pipe_Reset): each read's
// timeout, and the limits after which it gives up with data still coming:
// more than twice the largest reply (400000 bytes), and half a second.
inline constexpr std::uint32_t IN_PIPE_DRAIN_READ_MS = 10;
inline constexpr std::uint32_t IN_PIPE_DRAIN_LIMIT_MS = 500;
inline constexpr std::size_t IN_PIPE_DRAIN_LIMIT_BYTES = 1u << 20;
// The size of each read that throws bytes away: eight high-speed packets, a
// whole number of packets at every speed, so that no such read ends in an
// overflow, and more than a full-speed bus brings in one drain read's time.
inline constexpr std::size_t IN_PIPE_DRAIN_CHUNK_BYTES = 4096;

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
    // False when the backend cannot tell how many bytes a failed or timed-out
    // transfer moved (`moved` is then 0, and a read's buffer may hold any
    // part of what came): WinUSB gives no count for a transfer that did not
    // complete. Always true for OK.
    bool moved_known = true;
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

    // Brings the IN pipe (0x81) back to rest, so that the next read takes the
    // reply to the next request and nothing older: cancels any transfer
    // still pending on it, discards the reply bytes queued for it (the late
    // reply of an exchange whose read timed out or failed, the rest of a
    // reply a read did not take), clears a stall and resets the data toggle
    // (libusb: clear_halt, then a drain; WinUSB: WinUsb_AbortPipe,
    // WinUsb_FlushPipe, WinUsb_ResetPipe, then a drain). The drain reads
    // until a read of IN_PIPE_DRAIN_READ_MS brings nothing. Bounded: the
    // drain gives up after IN_PIPE_DRAIN_LIMIT_MS or IN_PIPE_DRAIN_LIMIT_BYTES
    // with data still coming, so a reset returns within those 500 ms plus one
    // drain read plus the operating system's own bound on the clear-halt
    // control request (5 s on Linux and Windows). A reply the unit has not
    // begun to send by the end of the drain is not caught.
    //
    // OK: the pipe is at rest; `moved` counts the reply bytes thrown away.
    // FAILED: it could not be brought to rest (a limit reached, a request
    // refused); GONE: the device has gone. `moved_known` as for a transfer.
    virtual TransferResult In_Pipe_Reset() = 0;

    // One synchronous bulk OUT transfer of `length` bytes to 0x02. Ends when
    // the transfer completes, fails, or `timeout_ms` (> 0) runs out; reports
    // the bytes that went out in every case. No retry.
    virtual TransferResult Bulk_Write(const std::uint8_t* data, std::size_t length,
                                      std::uint32_t timeout_ms) = 0;

    // One synchronous bulk IN transfer from 0x81 of at most `length` bytes into
    // `data`. A reply shorter than `length` completes with OK and a smaller
    // `moved`; bytes of `data` beyond `moved` are left untouched. Bounded by
    // `timeout_ms` (> 0) like the write. A reply longer than `length` (surplus
    // bytes) is the platform's: libusb fails the read (FAILED, an overflow)
    // unless `length` is a whole number of packets, WinUSB completes it and
    // hands the surplus to the next read; the rest stays in the pipe until a
    // read or In_Pipe_Reset takes it.
    virtual TransferResult Bulk_Read(std::uint8_t* data, std::size_t length,
                                     std::uint32_t timeout_ms) = 0;
};

// Lists the present interfaces of the unit's class in a stable order: the
// same index names the same unit in every new enumeration while the units
// present do not change. At most `limit` entries (the rest are not looked
// at). An enumeration that cannot be made at all gives an empty list.
// Called from any application thread, never concurrently with itself for the
// same library (the core makes one enumeration at a time); may allocate.
std::vector<InterfaceEntry> Interfaces_Enumerate(std::uint32_t limit);

// Opens the interface of that name for bulk transfers (CreateFileW +
// WinUsb_Initialize, or libusb_open + claim). Returns null on any failure; a
// partly made handle is released before returning. Called from any
// application thread.
std::unique_ptr<UsbInterface> Interface_Open(const InterfaceName& name);

}  // namespace korvex::platform
