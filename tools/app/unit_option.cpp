// SPDX-License-Identifier: MIT
#include "unit_option.h"

#include <algorithm>
#include <set>

namespace korvex::tool {

// Binds -u/--unit to a command's variable in three forms, picked by that variable's type: one ID,
// an optional ID, or the text of a list. Only the list form has its parser here; the others name
// the range 0 to 15 in their help without checking it.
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

bool Unit_List_Parse(const std::string& text, std::vector<long long>* units) {
    std::set<long long> seen;
    std::size_t start = 0;
    // With <=, "0," gives an empty last part, which is refused.
    while (start <= text.size()) {
        // With no comma left, find gives npos; min makes that the text's end.
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, end - start);
        if (part.empty() || part.size() > 2 ||
            part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const long long id = std::stoll(part);
        if (id > 15 || !seen.insert(id).second) return false;
        // IDs before a bad one stay: "3,99" returns false with 3 already added.
        units->push_back(id);
        start = end + 1;
    }
    return !units->empty();
}

}  // namespace korvex::tool
