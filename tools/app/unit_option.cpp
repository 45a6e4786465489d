// SPDX-License-Identifier: MIT
#include "unit_option.h"

namespace korvex::tool {

CLI::Option* Unit_Option_Add(CLI::App* command, long long* unit) {
    return command->add_option("-u,--unit", *unit, "Unit ID, 0 to 15")
        ->type_name("N")
        ->capture_default_str();
}

CLI::Option* Unit_Option_Add(CLI::App* command, std::optional<long long>* unit) {
    return command->add_option("-u,--unit", *unit, "Only this unit ID, 0 to 15")->type_name("N");
}

}  // namespace korvex::tool
