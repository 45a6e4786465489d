/* SPDX-License-Identifier: MIT */
// The Win32 functions the Windows backend calls, through one table. The
// shipped library fills it with the system's SetupAPI, WinUSB and kernel
// functions (win32_calls_system.cpp); the backend's tests fill it with
// doubles that answer from simulated units, so that every line of the
// backend runs under test without hardware. Nothing else differs between
// the two builds.
#pragma once

#include <windows.h>

#include <setupapi.h>
#include <winusb.h>

namespace korvex::platform::windows {

struct Win32Calls {
    decltype(&::SetupDiGetClassDevsW) SetupDiGetClassDevsW;
    decltype(&::SetupDiEnumDeviceInterfaces) SetupDiEnumDeviceInterfaces;
    decltype(&::SetupDiGetDeviceInterfaceDetailW) SetupDiGetDeviceInterfaceDetailW;
    decltype(&::SetupDiDestroyDeviceInfoList) SetupDiDestroyDeviceInfoList;
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::WinUsb_Initialize) WinUsb_Initialize;
    decltype(&::WinUsb_Free) WinUsb_Free;
    decltype(&::WinUsb_AbortPipe) WinUsb_AbortPipe;
    decltype(&::WinUsb_FlushPipe) WinUsb_FlushPipe;
    decltype(&::WinUsb_ResetPipe) WinUsb_ResetPipe;
    decltype(&::WinUsb_SetPipePolicy) WinUsb_SetPipePolicy;
    decltype(&::WinUsb_WritePipe) WinUsb_WritePipe;
    decltype(&::WinUsb_ReadPipe) WinUsb_ReadPipe;
};

// The table in force: defined once per build, by exactly one of the system
// table and the test doubles.
const Win32Calls& Win32_Calls();

}  // namespace korvex::platform::windows
