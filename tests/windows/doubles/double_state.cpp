// SPDX-License-Identifier: MIT
#include "tests/windows/doubles/double_state.h"

#include <cstdio>
#include <stdexcept>

#include "platform/platform.h"
#include "platform/windows/unit_interface_class.h"

namespace korvex::win32_doubles {

// Holds the single state behind the Win32 doubles, and gives tests the functions to set it up and
// look into it. Tests add units and arm faults by unit number, and records refer to each other by
// index, which handles carry in encoded form. The functions that tests call lock the state's mutex
// for their own duration, while the helpers that take a state or a record do not lock. Reset
// empties everything, so unit numbers start again at 0.
State& Doubles() {
    static State state;
    return state;
}

// Asking uses the fault up: unless it persists, a match disarms it, so call this only where the
// fault would really be applied. A command of -1 in the spec matches any command, and a mismatch
// leaves the fault armed. It takes no lock, so the caller must hold the state's mutex.
bool State::Fault_Hits(UnitRecord& unit, Fault kind, int command) {
    FaultSpec& spec = unit.fault;
    if (spec.fault != kind) return false;
    if (spec.command != -1 && spec.command != command) return false;
    if (!spec.persist) spec.fault = Fault::NONE;
    return true;
}

// Adding one to the index keeps the bare kind value from being a handle: index 0 gives kind + 8
// and index 2 gives kind + 24.
void* Handle_Encode(HandleKind kind, int index) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(kind) +
                                   8 * (static_cast<std::uintptr_t>(index) + 1));
}

// Undoes Handle_Encode: an offset of 24 gives 24 / 8 - 1 = 2. The first comparison must come
// before the subtraction, which would wrap for a smaller value. Null, a misaligned value or an
// index not below count gives -1; a handle of a kind with a higher value is kept out only by the
// last two tests.
int Handle_Decode(HandleKind kind, const void* handle, std::size_t count) {
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    const std::uintptr_t base = static_cast<std::uintptr_t>(kind);
    if (value <= base || (value - base) % 8 != 0) return -1;
    const std::uintptr_t index = (value - base) / 8 - 1;
    return index < count ? static_cast<int>(index) : -1;
}

namespace {

// The caller must hold the mutex. A bad number throws, and the caller's lock_guard then releases
// the lock. The reference lasts only until units grows or is cleared.
UnitRecord& Unit_At(State& state, int unit) {
    if (unit < 0 || static_cast<std::size_t>(unit) >= state.units.size()) {
        throw std::out_of_range("no such double unit");
    }
    return state.units[static_cast<std::size_t>(unit)];
}

// The unit's interface class as device paths spell it: lower case, braced.
std::string Class_Text() {
    const GUID& guid = platform::windows::UNIT_INTERFACE_CLASS;
    // 38 characters, braces and hyphens included, and the terminating zero.
    char text[39];
    std::snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

std::u16string Default_Path(int unit) {
    // The unit number in the path keeps the default paths of several units distinct.
    const std::string ascii =
        "\\\\?\\usb#vid_1c3d&pid_0a15#" + std::to_string(unit) + "#" + Class_Text();
    // Widens character by character, which is right only because the text is plain ASCII.
    return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

// References from Unit_Model must not be used after this, and a handle kept from before could
// decode to a new record with the same index.
void Reset() {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.units.clear();
    state.sets.clear();
    state.files.clear();
    state.usbs.clear();
    state.class_set_fail = false;
    state.counts = Counts{};
    state.violations.clear();
}

int Unit_Add(std::uint8_t id_byte) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    const int unit = static_cast<int>(state.units.size());
    UnitRecord record;
    record.model = std::make_unique<sim::UnitModel>(id_byte);
    record.path = Default_Path(unit);
    state.units.push_back(std::move(record));
    return unit;
}

// The reference outlives the lock, so the mutex does not cover what a caller then does with the
// model. Adding units does not move the model, since the record holds it by pointer.
sim::UnitModel& Unit_Model(int unit) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    return *Unit_At(state, unit).model;
}

void Unit_Path_Set(int unit, const std::u16string& path) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    Unit_At(state, unit).path = path;
}

std::u16string Unit_Path(int unit) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    return Unit_At(state, unit).path;
}

void Unit_Path_Fault_Set(int unit, PathFault fault) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    Unit_At(state, unit).path_fault = fault;
}

// Only marks the unit as absent: erasing the record would shift the numbers of the units after it.
void Unit_Unplug(int unit) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    Unit_At(state, unit).present = false;
}

void Unit_Fault_Set(int unit, const FaultSpec& spec) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    Unit_At(state, unit).fault = spec;
}

void Class_Set_Fail(bool fail) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.class_set_fail = fail;
}

Counts Counts_Get() {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.counts;
}

// Freed records stay in the list with their flag set, so they have to be skipped here.
int Usb_Handles_Open(int unit) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    int open = 0;
    for (const UsbRecord& usb : state.usbs) {
        if (usb.unit == unit && !usb.freed) ++open;
    }
    return open;
}

// Searches from the newest handle back, so after a reopen the latest one answers, even if it has
// been freed. A pipe other than EP_IN gives the out timeout, and 0 also stands for a unit that
// never had a handle.
std::uint32_t Pipe_Timeout(int unit, std::uint8_t pipe) {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (auto usb = state.usbs.rbegin(); usb != state.usbs.rend(); ++usb) {
        if (usb->unit != unit) continue;
        return pipe == platform::EP_IN ? usb->in_timeout_ms : usb->out_timeout_ms;
    }
    return 0;
}

std::vector<std::string> Violations() {
    State& state = Doubles();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.violations;
}

}  // namespace korvex::win32_doubles
