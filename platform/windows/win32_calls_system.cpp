// SPDX-License-Identifier: MIT
// The table of the shipped library: the system's own functions.
#include "platform/windows/win32_calls.h"

namespace korvex::platform::windows {

const Win32Calls& Win32_Calls() {
    static const Win32Calls calls{
        ::SetupDiGetClassDevsW,
        ::SetupDiEnumDeviceInterfaces,
        ::SetupDiGetDeviceInterfaceDetailW,
        ::SetupDiDestroyDeviceInfoList,
        ::CreateFileW,
        ::CloseHandle,
        ::WinUsb_Initialize,
        ::WinUsb_Free,
        ::WinUsb_AbortPipe,
        ::WinUsb_FlushPipe,
        ::WinUsb_ResetPipe,
        ::WinUsb_SetPipePolicy,
        ::WinUsb_WritePipe,
        ::WinUsb_ReadPipe,
    };
    return calls;
}

}  // namespace korvex::platform::windows
