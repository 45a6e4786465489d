// SPDX-License-Identifier: MIT
#include "unit_session.h"

#include "console.h"
#include "exit_codes.h"

namespace korvex::tool {

// Opens units through the library's function table and turns its status codes into exit codes and
// messages on stderr. UnitSession holds one unit: Open must succeed before the ID is used with the
// library, and only then does the destructor close it. Units_Present_Visit needs no session, as it
// opens and closes the IDs itself, one at a time. Both add No_Unit_Hint's text when nothing
// answered.
uint16_t Unit_Id_From(long long value) {
    return (value < 0 || value > 65535) ? uint16_t{65535} : static_cast<uint16_t>(value);
}

// A status not listed here, including one that a newer library adds, counts as a failure of the
// unit.
int Status_Exit_Code(uint16_t status) {
    switch (status) {
        case KORVEX_STATUS_OK: return EXIT_OK;
        case KORVEX_STATUS_BAD_ID:
        case KORVEX_STATUS_BAD_PARAMETER:
        case KORVEX_STATUS_BUSY: return EXIT_REFUSED;
        case KORVEX_STATUS_ALREADY_OPEN:
        case KORVEX_STATUS_TOO_MANY_UNITS:
        case KORVEX_STATUS_OPEN_FAILED:
        case KORVEX_STATUS_NOT_FOUND: return EXIT_NO_UNIT;
        default: return EXIT_UNIT_FAILED;
    }
}

std::string No_Unit_Hint(bool simulated) {
    if (simulated) {
        return "the simulated units have the IDs 0 and 1, or those that --sim-units gives";
    }
    return "is a unit plugged in? On Linux you need read and write permission on its device "
           "node under /dev/bus/usb (a udev rule, or run as root); on Windows the unit needs "
           "the WinUSB driver";
}

int Units_Present_Visit(const KorvexApi& api, bool simulated,
                        const std::function<void(int16_t id)>& visit) {
    int found = 0;
    for (uint16_t id = 0; id <= 15; ++id) {
        const uint16_t status = api.Device_Open(id);
        if (status == KORVEX_STATUS_OK) {
            // The unit is open only during this call, so visit must neither close it nor keep the
            // ID for later use.
            visit(static_cast<int16_t>(id));
            api.Device_Close(id);
            ++found;
        } else if (status == KORVEX_STATUS_TOO_MANY_UNITS) {
            // The same for every ID: no unit can be opened at all.
            Console_Error("cannot look for units: " + api.Describe(status));
            return EXIT_NO_UNIT;
        } else if (status != KORVEX_STATUS_NOT_FOUND) {
            // Answered the probe with this ID but could not be opened.
            Console_Warning("unit " + std::to_string(id) +
                            " is present but cannot be opened: " + api.Describe(status));
        }
    }
    if (found > 0) return EXIT_OK;
    Console_Error("no unit found: " + No_Unit_Hint(simulated));
    return EXIT_NO_UNIT;
}

// open_ is set only by a successful Open, so a unit that this session could not open is not closed
// here. The KorvexApi is held by reference and must outlive the session.
UnitSession::~UnitSession() {
    if (open_) api_.Device_Close(unit_id_);
}

int UnitSession::Open() {
    const uint16_t status = api_.Device_Open(unit_id_);
    if (status == KORVEX_STATUS_OK) {
        open_ = true;
        return EXIT_OK;
    }
    std::string text =
        "cannot open unit " + std::to_string(unit_id_) + ": " + api_.Describe(status);
    if (status == KORVEX_STATUS_NOT_FOUND) {
        text += "; `korvex list` shows the IDs present; " + No_Unit_Hint(simulated_);
    }
    // This is also where -1 or 70000 ends up, since Unit_Id_From makes 65535 of both.
    if (status == KORVEX_STATUS_BAD_ID) text += "; unit IDs are 0 to 15";
    Console_Error(text);
    return Status_Exit_Code(status);
}

}  // namespace korvex::tool
