/* SPDX-License-Identifier: MIT */
// One open unit for the length of a command: opened by its unit ID, closed
// when the session ends, whatever way the command leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "korvex_api.h"

namespace korvex::tool {

// The unit ID as the library takes it. Values outside 0 to 65535 become
// 65535, which the library refuses like any ID above 15.
uint16_t Unit_Id_From(long long value);

// The exit code for a library status that ended a command.
int Status_Exit_Code(uint16_t status);

class UnitSession {
public:
    UnitSession(const KorvexApi& api, long long unit_id, bool simulated)
        : api_(api), unit_id_(Unit_Id_From(unit_id)), simulated_(simulated) {}
    UnitSession(const UnitSession&) = delete;
    UnitSession& operator=(const UnitSession&) = delete;
    ~UnitSession();

    // Opens the unit. On failure says why on stderr and returns the exit
    // code; EXIT_OK when the unit is open.
    int Open();

    int16_t Id() const { return static_cast<int16_t>(unit_id_); }

private:
    const KorvexApi& api_;
    uint16_t unit_id_;
    bool simulated_;
    bool open_ = false;
};

// Opens each unit ID 0 to 15 in turn and, for each that opens, calls
// visit(id) before closing it again. Warns about units present that cannot
// be opened. Returns EXIT_OK when at least one unit opened (visit's own
// failures are its to report), else EXIT_NO_UNIT after saying why.
int Units_Present_Visit(const KorvexApi& api, bool simulated,
                        const std::function<void(int16_t id)>& visit);

// Why no unit may have answered: the text `list` and a failed open give.
std::string No_Unit_Hint(bool simulated);

}  // namespace korvex::tool
