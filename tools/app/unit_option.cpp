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

CLI::Option* Unit_Option_Add(CLI::App* command, std::string* units) {
    return command->add_option("-u,--unit", *units, "Unit IDs, comma-separated, as 0,1")
        ->type_name("IDS")
        ->capture_default_str();
}

}  // namespace korvex::tool
