/* SPDX-License-Identifier: MIT */
// The doubles' shared state: the simulated units and every set, file handle
// and WinUSB handle the backend has been given, behind one lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/windows/doubles/win32_doubles.h"

namespace korvex::win32_doubles {

struct UnitRecord {
    std::unique_ptr<sim::UnitModel> model;
    std::u16string path;
    bool present = true;
    PathFault path_fault = PathFault::NONE;
    FaultSpec fault;
    bool stalled = false;
    int last_command = -1;  // command byte of the latest request it received
};

struct SetRecord {
    std::vector<int> members;      // units present when the set was made, in member order
    std::vector<bool> size_asked;  // per member: the size call came before the detail call
    bool destroyed = false;
};

struct FileRecord {
    int unit = -1;
    int usb = -1;  // the live WinUSB handle made on this file, -1 if none
    bool closed = false;
};

struct UsbRecord {
    int unit = -1;
    int file = -1;
    bool freed = false;
    std::uint32_t out_timeout_ms = 0;  // 0: never set, WinUSB's default of no timeout
    std::uint32_t in_timeout_ms = 0;
    std::vector<std::uint8_t> in_surplus;  // what WinUSB kept of an overrun read
    bool partial_reads = true;             // ALLOW_PARTIAL_READS of the IN pipe
};

struct State {
    std::mutex mutex;
    std::vector<UnitRecord> units;
    std::vector<SetRecord> sets;
    std::vector<FileRecord> files;
    std::vector<UsbRecord> usbs;
    bool class_set_fail = false;
    Counts counts;
    std::vector<std::string> violations;

    void Violation(std::string what) { violations.push_back(std::move(what)); }

    // True when the unit's armed fault is `kind` and matches `command`; a
    // fault that does not persist is disarmed by the hit.
    bool Fault_Hits(UnitRecord& unit, Fault kind, int command);
};

State& Doubles();

// Handles are small numbers in ranges of their own, never 0 or
// INVALID_HANDLE_VALUE. Decoding gives -1 for a value outside the range.
enum class HandleKind : std::uintptr_t { SET = 0x51000000, FILE = 0x52000000, USB = 0x53000000 };
void* Handle_Encode(HandleKind kind, int index);
int Handle_Decode(HandleKind kind, const void* handle, std::size_t count);

}  // namespace korvex::win32_doubles
