// SPDX-License-Identifier: MIT
#include <cstdio>

#include "commands.h"
#include "unit_session.h"

namespace korvex::tool {

// Prints the ID of each unit visited, flushing every line so that a piped reader gets it at once.
int List_Run(const KorvexApi& api, bool simulated) {
    return Units_Present_Visit(api, simulated, [](int16_t id) {
        std::printf("%d\n", id);
        std::fflush(stdout);
    });
}

}  // namespace korvex::tool
