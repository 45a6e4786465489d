// SPDX-License-Identifier: MIT
// Enumeration through SetupAPI: one set of the present interfaces of the
// unit's class, walked by member index, with each interface's device path
// read by the two-call detail protocol.
#include <cstddef>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/unit_interface_class.h"
#include "platform/windows/win32_calls.h"

namespace korvex::platform {
namespace {

using windows::UNIT_INTERFACE_CLASS;
using windows::Win32_Calls;

// The sizes SetupAPI checks in the records' size fields; a 64-bit process
// must hand over exactly these.
static_assert(sizeof(void*) != 8 || sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(sizeof(void*) != 8 || sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// Releases the set on every way out, an allocation failure included.
struct SetRelease {
    HDEVINFO set;
    ~SetRelease() { Win32_Calls().SetupDiDestroyDeviceInfoList(set); }
};

// Frees the detail buffer on every way out.
struct LocalBuffer {
    HLOCAL memory = nullptr;
    ~LocalBuffer() {
        if (memory != nullptr) LocalFree(memory);
    }
};

// Reads the device path of one enumerated interface. False when SetupAPI
// does not follow the protocol (the first call must fail for want of a
// buffer), the buffer cannot be had, or the second call fails.
bool Device_Path_Read(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interface_data, InterfaceName* name) {
    const windows::Win32Calls& calls = Win32_Calls();
    DWORD needed = 0;
    if (calls.SetupDiGetDeviceInterfaceDetailW(set, interface_data, nullptr, 0, &needed, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return false;
    }
    constexpr DWORD path_offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    if (needed <= path_offset) return false;

    // LPTR: fixed and zero-filled, so a path that comes without its
    // terminator still ends at the buffer's end.
    LocalBuffer buffer;
    buffer.memory = LocalAlloc(LPTR, needed);
    if (buffer.memory == nullptr) return false;
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.memory);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!calls.SetupDiGetDeviceInterfaceDetailW(set, interface_data, detail, needed, nullptr,
                                                nullptr)) {
        return false;
    }

    const std::size_t capacity = (needed - path_offset) / sizeof(wchar_t);
    const wchar_t* path = detail->DevicePath;
    std::size_t length = 0;
    while (length < capacity && path[length] != L'\0') ++length;
    name->assign(reinterpret_cast<const char16_t*>(path), length);
    return true;
}

}  // namespace

std::vector<InterfaceEntry> Interfaces_Enumerate(std::uint32_t limit) {
    const windows::Win32Calls& calls = Win32_Calls();
    std::vector<InterfaceEntry> entries;
    HDEVINFO set = calls.SetupDiGetClassDevsW(&UNIT_INTERFACE_CLASS, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return entries;
    const SetRelease release{set};

    for (std::uint32_t index = 0; index < limit; ++index) {
        SP_DEVICE_INTERFACE_DATA interface_data;
        std::memset(&interface_data, 0, sizeof interface_data);
        interface_data.cbSize = sizeof interface_data;
        if (!calls.SetupDiEnumDeviceInterfaces(set, nullptr, &UNIT_INTERFACE_CLASS, index,
                                               &interface_data)) {
            break;
        }
        InterfaceEntry entry;
        entry.name_ok = Device_Path_Read(set, &interface_data, &entry.name);
        if (!entry.name_ok) entry.name.clear();
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace korvex::platform
