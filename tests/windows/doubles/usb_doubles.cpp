// SPDX-License-Identifier: MIT
// The device path's file handle and WinUSB answered from the simulated
// units: a write hands the request to the unit's model, a read takes the
// oldest reply the unit has queued.
#include <winusbio.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "tests/windows/doubles/double_calls.h"
#include "tests/windows/doubles/double_state.h"

namespace korvex::win32_doubles {
namespace {

using platform::EP_IN;
using platform::EP_OUT;

// The unit's bulk packets at high speed.
constexpr std::size_t USB_PACKET_BYTES = 512;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The WinUSB handle's record, or null (with a violation) for one never made
// or already freed.
UsbRecord* Live_Usb(State& state, WINUSB_INTERFACE_HANDLE handle, const char* call) {
    const int index = Handle_Decode(HandleKind::USB, handle, state.usbs.size());
    if (index < 0 || state.usbs[static_cast<std::size_t>(index)].freed) {
        state.Violation(std::string(call) + ": not a live WinUSB handle");
        return nullptr;
    }
    return &state.usbs[static_cast<std::size_t>(index)];
}

// The WinUSB handle of a call on the IN pipe (abort, flush, reset), counted,
// or null (with a violation) for a handle that is not live.
UsbRecord* In_Pipe_Call(State& state, WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, const char* call,
                        int& count) {
    UsbRecord* usb = Live_Usb(state, handle, call);
    if (usb == nullptr) return nullptr;
    ++count;
    if (pipe != EP_IN) state.Violation(std::string(call) + ": pipe " + std::to_string(pipe));
    return usb;
}

// What every transfer is checked for; false when it cannot go on.
bool Transfer_Checked(State& state, const UsbRecord& usb, UCHAR pipe, UCHAR expected_pipe,
                      PUCHAR buffer, PULONG moved, LPOVERLAPPED overlapped, const char* call) {
    const std::string name(call);
    if (pipe != expected_pipe) state.Violation(name + ": pipe " + std::to_string(pipe));
    if (overlapped != nullptr) state.Violation(name + ": an overlapped record");
    const std::uint32_t timeout = pipe == EP_IN ? usb.in_timeout_ms : usb.out_timeout_ms;
    if (timeout == 0) state.Violation(name + ": no PIPE_TRANSFER_TIMEOUT on the pipe");
    if (moved == nullptr || buffer == nullptr) {
        state.Violation(name + ": no buffer or no length out-argument");
        return false;
    }
    *moved = 0;
    return true;
}

}  // namespace

HANDLE WINAPI File_Create(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD creation, DWORD flags, HANDLE template_file) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (access != (GENERIC_READ | GENERIC_WRITE))
        state.Violation("CreateFileW: access " + std::to_string(access));
    if (share != (FILE_SHARE_READ | FILE_SHARE_WRITE))
        state.Violation("CreateFileW: share " + std::to_string(share));
    if (security != nullptr) state.Violation("CreateFileW: security attributes");
    if (creation != OPEN_EXISTING)
        state.Violation("CreateFileW: creation " + std::to_string(creation));
    if (flags != (FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED)) {
        state.Violation("CreateFileW: flags " + std::to_string(flags));
    }
    if (template_file != nullptr) state.Violation("CreateFileW: a template");
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string wanted(reinterpret_cast<const char16_t*>(path));
    for (std::size_t unit = 0; unit < state.units.size(); ++unit) {
        UnitRecord& record = state.units[unit];
        if (!record.present || record.path != wanted) continue;
        if (state.Fault_Hits(record, Fault::CREATE, -1)) {
            SetLastError(record.fault.error);
            return INVALID_HANDLE_VALUE;
        }
        // A WinUSB device opens once at a time.
        for (const FileRecord& open : state.files) {
            if (open.unit == static_cast<int>(unit) && !open.closed) {
                SetLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
        }
        FileRecord file;
        file.unit = static_cast<int>(unit);
        state.files.push_back(file);
        ++state.counts.files_opened;
        return Handle_Encode(HandleKind::FILE, static_cast<int>(state.files.size() - 1));
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI Handle_Close(HANDLE handle) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    const int index = Handle_Decode(HandleKind::FILE, handle, state.files.size());
    if (index < 0 || state.files[static_cast<std::size_t>(index)].closed) {
        state.Violation("CloseHandle: not an open device file");
        return Fail(ERROR_INVALID_HANDLE);
    }
    FileRecord& file = state.files[static_cast<std::size_t>(index)];
    if (file.usb != -1) state.Violation("CloseHandle: the WinUSB handle on it is not freed");
    file.closed = true;
    ++state.counts.files_closed;
    return TRUE;
}

BOOL WINAPI Usb_Initialize(HANDLE handle, PWINUSB_INTERFACE_HANDLE usb) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    const int index = Handle_Decode(HandleKind::FILE, handle, state.files.size());
    if (index < 0 || state.files[static_cast<std::size_t>(index)].closed) {
        state.Violation("WinUsb_Initialize: not an open device file");
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (usb == nullptr) {
        state.Violation("WinUsb_Initialize: no out-argument");
        return Fail(ERROR_INVALID_PARAMETER);
    }
    FileRecord& file = state.files[static_cast<std::size_t>(index)];
    if (file.usb != -1) state.Violation("WinUsb_Initialize: a second WinUSB handle on one file");
    UnitRecord& unit = state.units[static_cast<std::size_t>(file.unit)];
    if (!unit.present) return Fail(ERROR_DEVICE_NOT_CONNECTED);
    if (state.Fault_Hits(unit, Fault::INITIALIZE, -1)) return Fail(unit.fault.error);
    UsbRecord record;
    record.unit = file.unit;
    record.file = index;
    state.usbs.push_back(record);
    file.usb = static_cast<int>(state.usbs.size() - 1);
    ++state.counts.usb_made;
    *usb = Handle_Encode(HandleKind::USB, file.usb);
    return TRUE;
}

BOOL WINAPI Usb_Free(WINUSB_INTERFACE_HANDLE handle) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    UsbRecord* usb = Live_Usb(state, handle, "WinUsb_Free");
    if (usb == nullptr) return Fail(ERROR_INVALID_HANDLE);
    usb->freed = true;
    state.files[static_cast<std::size_t>(usb->file)].usb = -1;
    ++state.counts.usb_freed;
    return TRUE;
}

BOOL WINAPI Usb_Pipe_Abort(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    UsbRecord* usb = In_Pipe_Call(state, handle, pipe, "WinUsb_AbortPipe", state.counts.aborts);
    if (usb == nullptr) return Fail(ERROR_INVALID_HANDLE);
    // Transfers are synchronous: nothing is ever pending to cancel.
    if (!state.units[static_cast<std::size_t>(usb->unit)].present) return Fail(ERROR_BAD_COMMAND);
    return TRUE;
}

BOOL WINAPI Usb_Pipe_Flush(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    UsbRecord* usb = In_Pipe_Call(state, handle, pipe, "WinUsb_FlushPipe", state.counts.flushes);
    if (usb == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (!state.units[static_cast<std::size_t>(usb->unit)].present) return Fail(ERROR_BAD_COMMAND);
    usb->in_surplus.clear();
    return TRUE;
}

BOOL WINAPI Usb_Pipe_Reset(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    UsbRecord* usb = In_Pipe_Call(state, handle, pipe, "WinUsb_ResetPipe", state.counts.resets);
    if (usb == nullptr) return Fail(ERROR_INVALID_HANDLE);
    UnitRecord& unit = state.units[static_cast<std::size_t>(usb->unit)];
    if (!unit.present) return Fail(ERROR_BAD_COMMAND);
    if (state.Fault_Hits(unit, Fault::RESET, -1)) return Fail(unit.fault.error);
    unit.stalled = false;
    return TRUE;
}

BOOL WINAPI Usb_Pipe_Policy_Set(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, ULONG policy,
                                ULONG length, PVOID value) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    UsbRecord* usb = Live_Usb(state, handle, "WinUsb_SetPipePolicy");
    if (usb == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (policy == ALLOW_PARTIAL_READS) {
        if (pipe != EP_IN || length != sizeof(UCHAR) || value == nullptr) {
            state.Violation("WinUsb_SetPipePolicy: ALLOW_PARTIAL_READS on pipe " +
                            std::to_string(pipe));
            return Fail(ERROR_INVALID_PARAMETER);
        }
        usb->partial_reads = *static_cast<const UCHAR*>(value) != FALSE;
        return TRUE;
    }
    ++state.counts.policies;
    if (policy != PIPE_TRANSFER_TIMEOUT) {
        state.Violation("WinUsb_SetPipePolicy: policy " + std::to_string(policy));
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (pipe != EP_IN && pipe != EP_OUT) {
        state.Violation("WinUsb_SetPipePolicy: pipe " + std::to_string(pipe));
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (length != sizeof(ULONG) || value == nullptr) {
        state.Violation("WinUsb_SetPipePolicy: value length " + std::to_string(length));
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const ULONG timeout = *static_cast<const ULONG*>(value);
    std::uint32_t& current = pipe == EP_IN ? usb->in_timeout_ms : usb->out_timeout_ms;
    if (timeout == 0) state.Violation("WinUsb_SetPipePolicy: an unbounded timeout");
    if (timeout == current)
        state.Violation("WinUsb_SetPipePolicy: the timeout the pipe has already");
    UnitRecord& unit = state.units[static_cast<std::size_t>(usb->unit)];
    if (!unit.present) return Fail(ERROR_DEVICE_NOT_CONNECTED);
    if (state.Fault_Hits(unit, Fault::POLICY, -1)) return Fail(unit.fault.error);
    current = timeout;
    return TRUE;
}

BOOL WINAPI Usb_Pipe_Write(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                           PULONG moved, LPOVERLAPPED overlapped) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    UsbRecord* usb = Live_Usb(state, handle, "WinUsb_WritePipe");
    if (usb == nullptr) return Fail(ERROR_INVALID_HANDLE);
    ++state.counts.writes;
    if (!Transfer_Checked(state, *usb, pipe, EP_OUT, buffer, moved, overlapped,
                          "WinUsb_WritePipe")) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    UnitRecord& unit = state.units[static_cast<std::size_t>(usb->unit)];
    if (!unit.present) return Fail(ERROR_DEVICE_NOT_CONNECTED);
    const int command = length > 0 ? buffer[0] : -1;
    if (state.Fault_Hits(unit, Fault::WRITE, command)) return Fail(unit.fault.error);
    unit.model->Request_Receive(buffer, length);
    unit.last_command = command;
    *moved = length;
    return TRUE;
}

BOOL WINAPI Usb_Pipe_Read(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                          PULONG moved, LPOVERLAPPED overlapped) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    UsbRecord* usb = Live_Usb(state, handle, "WinUsb_ReadPipe");
    if (usb == nullptr) return Fail(ERROR_INVALID_HANDLE);
    ++state.counts.reads;
    if (!Transfer_Checked(state, *usb, pipe, EP_IN, buffer, moved, overlapped, "WinUsb_ReadPipe")) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    UnitRecord& unit = state.units[static_cast<std::size_t>(usb->unit)];
    if (!unit.present) return Fail(ERROR_BAD_COMMAND);
    sim::UnitModel& model = *unit.model;
    if (state.Fault_Hits(unit, Fault::STALL, unit.last_command)) unit.stalled = true;
    if (unit.stalled) {
        model.Reply_Drop();  // the stalled pipe never carries that reply
        return Fail(ERROR_GEN_FAILURE);
    }
    // A read that fails or times out leaves the unit's reply in the pipe.
    if (state.Fault_Hits(unit, Fault::READ, unit.last_command)) return Fail(unit.fault.error);
    ULONG capacity = length;
    const bool cut = state.Fault_Hits(unit, Fault::SHORT, unit.last_command);
    if (cut) capacity = std::min<ULONG>(capacity, unit.fault.short_bytes);
    // Surplus WinUSB kept from the read before comes first.
    if (!usb->in_surplus.empty()) {
        const std::size_t n = std::min<std::size_t>(capacity, usb->in_surplus.size());
        std::copy(usb->in_surplus.begin(), usb->in_surplus.begin() + static_cast<std::ptrdiff_t>(n),
                  buffer);
        usb->in_surplus.erase(usb->in_surplus.begin(),
                              usb->in_surplus.begin() + static_cast<std::ptrdiff_t>(n));
        *moved = static_cast<ULONG>(n);
        return TRUE;
    }
    const sim::UnitModel::Reply reply =
        cut ? model.Reply_Cut(buffer, capacity) : model.Reply_Read(buffer, capacity);
    // A unit with nothing to send leaves the read waiting until WinUSB's
    // timeout cancels it; the double answers that at once.
    if (!reply.pending) return Fail(ERROR_SEM_TIMEOUT);
    if (reply.more) {
        // WinUSB reads whole packets. With ALLOW_PARTIAL_READS (on by
        // default) it keeps the surplus of the last one for the next read;
        // with it off the read fails and the surplus is lost. The reply's
        // packets after that stay in the pipe.
        const std::size_t end = reply.offset + reply.length;
        const std::size_t surplus =
            (end + USB_PACKET_BYTES - 1) / USB_PACKET_BYTES * USB_PACKET_BYTES - end;
        usb->in_surplus.resize(surplus);
        usb->in_surplus.resize(model.Reply_Read(usb->in_surplus.data(), surplus).length);
        if (!usb->partial_reads) {
            usb->in_surplus.clear();
            return Fail(ERROR_GEN_FAILURE);
        }
    }
    *moved = static_cast<ULONG>(reply.length);
    return TRUE;
}

}  // namespace korvex::win32_doubles
