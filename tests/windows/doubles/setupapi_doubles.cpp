// SPDX-License-Identifier: MIT
// SetupAPI answered from the simulated units: a set is a snapshot of the
// units present when it was made, in the order they were plugged in.
#include <cstddef>
#include <cstring>

#include "platform/windows/unit_interface_class.h"
#include "tests/windows/doubles/double_calls.h"
#include "tests/windows/doubles/double_state.h"

namespace korvex::win32_doubles {
namespace {

using platform::windows::UNIT_INTERFACE_CLASS;

constexpr DWORD PATH_OFFSET = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);

bool Is_Unit_Class(const GUID* guid) {
    return guid != nullptr && std::memcmp(guid, &UNIT_INTERFACE_CLASS, sizeof(GUID)) == 0;
}

// The set of `handle`, or null (with a violation) for one never made or
// already destroyed.
SetRecord* Live_Set(State& state, HDEVINFO handle, const char* call) {
    const int index = Handle_Decode(HandleKind::SET, handle, state.sets.size());
    if (index < 0 || state.sets[static_cast<std::size_t>(index)].destroyed) {
        state.Violation(std::string(call) + ": not a live device information set");
        return nullptr;
    }
    return &state.sets[static_cast<std::size_t>(index)];
}

// Reserved of an enumerated interface record carries the set and member.
ULONG_PTR Record_Tag(int set, DWORD member) {
    return (static_cast<ULONG_PTR>(set) << 20) | (static_cast<ULONG_PTR>(member) + 1);
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

HDEVINFO WINAPI Class_Devs_Get(const GUID* class_guid, PCWSTR enumerator, HWND parent,
                               DWORD flags) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!Is_Unit_Class(class_guid)) state.Violation("SetupDiGetClassDevsW: not the unit's class");
    if (enumerator != nullptr) state.Violation("SetupDiGetClassDevsW: an enumerator");
    if (parent != nullptr) state.Violation("SetupDiGetClassDevsW: a window");
    if (flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
        state.Violation("SetupDiGetClassDevsW: flags " + std::to_string(flags));
    }
    if (state.class_set_fail) {
        SetLastError(ERROR_INVALID_DATA);
        return INVALID_HANDLE_VALUE;
    }
    SetRecord set;
    for (std::size_t unit = 0; unit < state.units.size(); ++unit) {
        if (state.units[unit].present) set.members.push_back(static_cast<int>(unit));
    }
    set.size_asked.assign(set.members.size(), false);
    state.sets.push_back(std::move(set));
    ++state.counts.sets_made;
    return Handle_Encode(HandleKind::SET, static_cast<int>(state.sets.size() - 1));
}

BOOL WINAPI Device_Interfaces_Enum(HDEVINFO handle, PSP_DEVINFO_DATA device, const GUID* class_guid,
                                   DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    SetRecord* set = Live_Set(state, handle, "SetupDiEnumDeviceInterfaces");
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (device != nullptr) state.Violation("SetupDiEnumDeviceInterfaces: a device filter");
    if (!Is_Unit_Class(class_guid))
        state.Violation("SetupDiEnumDeviceInterfaces: not the unit's class");
    if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        state.Violation("SetupDiEnumDeviceInterfaces: record size field");
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    if (index >= set->members.size()) return Fail(ERROR_NO_MORE_ITEMS);
    data->InterfaceClassGuid = UNIT_INTERFACE_CLASS;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = Record_Tag(static_cast<int>(set - state.sets.data()), index);
    return TRUE;
}

BOOL WINAPI Interface_Detail_Get(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                 PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                 PDWORD required, PSP_DEVINFO_DATA device) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    SetRecord* set = Live_Set(state, handle, "SetupDiGetDeviceInterfaceDetailW");
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (device != nullptr) state.Violation("SetupDiGetDeviceInterfaceDetailW: a device record");
    const int set_index = static_cast<int>(set - state.sets.data());
    DWORD member = 0;
    while (member < set->members.size() &&
           (data == nullptr || data->Reserved != Record_Tag(set_index, member))) {
        ++member;
    }
    if (member == set->members.size()) {
        state.Violation("SetupDiGetDeviceInterfaceDetailW: an interface record not from this set");
        return Fail(ERROR_INVALID_PARAMETER);
    }
    UnitRecord& unit = state.units[static_cast<std::size_t>(set->members[member])];
    const DWORD needed = PATH_OFFSET + static_cast<DWORD>((unit.path.size() + 1) * sizeof(wchar_t));

    if (detail == nullptr) {
        ++state.counts.size_calls;
        if (size != 0) state.Violation("SetupDiGetDeviceInterfaceDetailW: a size without a buffer");
        if (unit.path_fault == PathFault::SIZE_CALL_SUCCEEDS) return TRUE;
        if (unit.path_fault == PathFault::SIZE_CALL_OTHER_ERROR)
            return Fail(ERROR_INVALID_PARAMETER);
        set->size_asked[member] = true;
        if (required != nullptr) *required = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }

    ++state.counts.detail_calls;
    if (!set->size_asked[member]) {
        state.Violation("SetupDiGetDeviceInterfaceDetailW: a buffer before the size was asked");
    }
    if (size != needed) {
        state.Violation("SetupDiGetDeviceInterfaceDetailW: a buffer of " + std::to_string(size) +
                        " bytes for " + std::to_string(needed));
    }
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        state.Violation("SetupDiGetDeviceInterfaceDetailW: header size field " +
                        std::to_string(detail->cbSize));
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(detail);
    for (DWORD i = sizeof(DWORD); i < size; ++i) {
        if (bytes[i] != 0) {
            state.Violation("SetupDiGetDeviceInterfaceDetailW: buffer not zero-filled");
            break;
        }
    }
    if (unit.path_fault == PathFault::DETAIL_CALL_FAILS) return Fail(ERROR_GEN_FAILURE);
    if (size < needed) {
        if (required != nullptr) *required = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(detail->DevicePath, unit.path.data(), unit.path.size() * sizeof(wchar_t));
    detail->DevicePath[unit.path.size()] = L'\0';
    if (required != nullptr) *required = needed;
    return TRUE;
}

BOOL WINAPI Device_Info_List_Destroy(HDEVINFO handle) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    SetRecord* set = Live_Set(state, handle, "SetupDiDestroyDeviceInfoList");
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    set->destroyed = true;
    ++state.counts.sets_destroyed;
    return TRUE;
}

}  // namespace korvex::win32_doubles
