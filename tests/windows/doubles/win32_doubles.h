/* SPDX-License-Identifier: MIT */
// Control of the Win32 doubles: the SetupAPI, file and WinUSB functions the
// Windows backend calls, answered from simulated units instead of a driver.
// Only the backend's tests link them; the shipped library calls the system.
//
// Besides answering, the doubles hold the backend to the calling contract of
// the real functions (argument values, record sizes, the two-call detail
// protocol, the zero-filled detail buffer, WinUsb_Free before CloseHandle,
// a transfer timeout set before every transfer and only when it changes, no
// overlapped record) and note every departure in Violations().
//
// They answer as WinUSB does: a device path opens once at a time (a second
// CreateFileW fails with ERROR_ACCESS_DENIED until the first handle is
// closed); a read that the unit's reply overruns completes with what fits,
// and the surplus of the last packet comes first in the next read unless
// WinUsb_FlushPipe drops it, while ALLOW_PARTIAL_READS is on (WinUSB's
// default); with it off (as the backend sets it) such a read fails with
// ERROR_GEN_FAILURE and the surplus is lost; a read with no reply queued
// fails at once with ERROR_SEM_TIMEOUT, as the pipe timeout would.
//
// Failures carry the Win32 error code (<winerror.h>) that GetLastError then
// gives; no other Windows header or type appears here.
#pragma once

#include <winerror.h>

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/unit_model.h"

namespace korvex::win32_doubles {

// Nothing present, every count zero, no fault, no violation.
void Reset();

// Plugs in a unit answering CMD_IDENTIFY with `id_byte`, last in the member
// order. Its device path is "\\?\usb#vid_1c3d&pid_0a15#<n>#{class GUID}".
// Returns its handle: 0, 1, ... since the last Reset.
int Unit_Add(std::uint8_t id_byte);

// The unit's model, to configure it and look at what it received.
sim::UnitModel& Unit_Model(int unit);

// The unit's device path, any length.
void Unit_Path_Set(int unit, const std::u16string& path);
std::u16string Unit_Path(int unit);

// How reading a unit's device path goes wrong.
enum class PathFault {
    NONE,
    SIZE_CALL_SUCCEEDS,     // the size call succeeds instead of asking for a buffer
    SIZE_CALL_OTHER_ERROR,  // the size call fails with ERROR_INVALID_PARAMETER
    DETAIL_CALL_FAILS,      // the call with the buffer fails
};
void Unit_Path_Fault_Set(int unit, PathFault fault);

// Takes the unit away: gone from new enumerations, its path no longer opens,
// every call on a handle open on it fails (ERROR_DEVICE_NOT_CONNECTED for
// writes, ERROR_BAD_COMMAND for reads, aborts, flushes and resets).
void Unit_Unplug(int unit);

// A fault of one WinUSB or file call of a unit.
enum class Fault {
    NONE,
    CREATE,      // CreateFileW fails
    INITIALIZE,  // WinUsb_Initialize fails
    RESET,       // WinUsb_ResetPipe fails
    POLICY,      // WinUsb_SetPipePolicy fails
    WRITE,       // WinUsb_WritePipe fails; the unit sees nothing
    READ,        // WinUsb_ReadPipe fails; the reply stays queued in the unit (with
                 // ERROR_SEM_TIMEOUT: a late reply that the next read would take)
    SHORT,       // WinUsb_ReadPipe succeeds with only `short_bytes` of the reply
    STALL,       // the IN pipe stalls: reads fail with ERROR_GEN_FAILURE until a
                 // reset, each giving up the reply it would have taken
};

// Arms one fault on the unit, replacing an earlier one. It hits the next
// matching call and, if `persist`, every later one. For WRITE, READ, SHORT
// and STALL a `command` other than -1 limits it to requests with that command
// byte (reads: the reply to such a request). A failing call leaves `error`
// for GetLastError.
struct FaultSpec {
    Fault fault = Fault::NONE;
    std::uint32_t error = ERROR_GEN_FAILURE;
    int command = -1;
    bool persist = false;
    std::uint32_t short_bytes = 0;
};
void Unit_Fault_Set(int unit, const FaultSpec& spec);

// SetupDiGetClassDevsW gives INVALID_HANDLE_VALUE while set.
void Class_Set_Fail(bool fail);

struct Counts {
    int sets_made = 0, sets_destroyed = 0;
    int size_calls = 0, detail_calls = 0;
    int files_opened = 0, files_closed = 0;
    int usb_made = 0, usb_freed = 0;
    int resets = 0, aborts = 0, flushes = 0, policies = 0, writes = 0, reads = 0;
};
Counts Counts_Get();

// WinUSB handles currently made on the unit and not freed.
int Usb_Handles_Open(int unit);

// The PIPE_TRANSFER_TIMEOUT (ms) last set on pipe 0x02 or 0x81 of the
// newest WinUSB handle of the unit; 0 if none.
std::uint32_t Pipe_Timeout(int unit, std::uint8_t pipe);

// Every departure from the calling contract seen since the last Reset.
std::vector<std::string> Violations();

}  // namespace korvex::win32_doubles
