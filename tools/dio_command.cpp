// SPDX-License-Identifier: MIT
#include <cstdio>

#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "unit_session.h"

namespace korvex::tool {

int Dio_Run(const KorvexApi& api, bool simulated, const DioOptions& options) {
    UnitSession unit(api, options.unit, simulated);
    if (int code = unit.Open(); code != EXIT_OK) return code;

    if (options.write) {
        // Out-of-range values are the library's to refuse; one that does not
        // even fit the byte is passed as 255, which it refuses alike.
        const long long v = *options.write;
        const auto value = static_cast<uint8_t>((v < 0 || v > 255) ? 255 : v);
        const uint16_t status = api.Pio_Write(unit.Id(), value);
        if (status != KORVEX_STATUS_OK) {
            std::string text = "cannot set the output port to " + std::to_string(v) + ": " +
                               api.Describe(status);
            if (status == KORVEX_STATUS_BAD_PARAMETER) text += "; the port takes 0 to 3";
            Console_Error(text);
            return Status_Exit_Code(status);
        }
    }
    if (options.read || !options.write) {
        uint8_t value = 0;
        const uint16_t status = api.Pio_Read(unit.Id(), &value);
        if (status != KORVEX_STATUS_OK) {
            Console_Error("cannot read the input port: " + api.Describe(status));
            return Status_Exit_Code(status);
        }
        std::printf("%u\n", static_cast<unsigned>(value));
    }
    return EXIT_OK;
}

}  // namespace korvex::tool
