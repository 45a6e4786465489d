// SPDX-License-Identifier: MIT
// The backend's table in the test build: every entry a double.
#include "platform/windows/win32_calls.h"
#include "tests/windows/doubles/double_calls.h"

namespace korvex::platform::windows {

const Win32Calls& Win32_Calls() {
    namespace d = win32_doubles;
    static const Win32Calls calls{
        d::Class_Devs_Get,       d::Device_Interfaces_Enum,
        d::Interface_Detail_Get, d::Device_Info_List_Destroy,
        d::File_Create,          d::Handle_Close,
        d::Usb_Initialize,       d::Usb_Free,
        d::Usb_Pipe_Abort,       d::Usb_Pipe_Flush,
        d::Usb_Pipe_Reset,       d::Usb_Pipe_Policy_Set,
        d::Usb_Pipe_Write,       d::Usb_Pipe_Read,
    };
    return calls;
}

}  // namespace korvex::platform::windows
