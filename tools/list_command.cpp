// SPDX-License-Identifier: MIT
#include <cstdio>

#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "unit_session.h"

namespace korvex::tool {

int List_Run(const KorvexApi& api, bool simulated) {
    int found = 0;
    for (uint16_t id = 0; id <= 15; ++id) {
        const uint16_t status = api.Device_Open(id);
        if (status == KORVEX_STATUS_OK) {
            api.Device_Close(id);
            std::printf("%u\n", static_cast<unsigned>(id));
            std::fflush(stdout);
            ++found;
        } else if (status == KORVEX_STATUS_TOO_MANY_UNITS) {
            // The same for every ID: no unit can be opened at all.
            Console_Error("cannot look for units: " + api.Describe(status));
            return EXIT_NO_UNIT;
        } else if (status != KORVEX_STATUS_NOT_FOUND) {
            // Answered the probe with this ID but could not be opened.
            Console_Warning("unit " + std::to_string(id) + " is present but cannot be opened: " +
                            api.Describe(status));
        }
    }
    if (found > 0) return EXIT_OK;
    Console_Error("no unit found: " + No_Unit_Hint(simulated));
    return EXIT_NO_UNIT;
}

}  // namespace korvex::tool
