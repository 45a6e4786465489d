// SPDX-License-Identifier: MIT
#include "range_choice.h"

#include <filesystem>

#include "config.h"
#include "console.h"
#include "exit_codes.h"

namespace korvex::tool {
namespace {

// Settles which range table turns a unit's codes into volts, and whether the values are given in
// volts at all. Range_Choice_Make empties the choice, then takes the first source that applies; a
// source that fails ends the search with an error, and no later one is tried. Files go through
// Table_Load, which sets table and source together and only after a good read. Recording setup
// then asks Span for one range at a time.
int Table_Load(const std::filesystem::path& path, RangeChoice* choice) {
    ranges::RangeTable table;
    ranges::RangeTableError error;
    if (!ranges::Range_Table_Load(path, &table, &error)) {
        Console_Error("range table " + error.text);
        return EXIT_USAGE;
    }
    choice->table = std::move(table);
    choice->source = path.string();
    return EXIT_OK;
}

}  // namespace

// Null both without a table and for a range outside 0 to RANGE_COUNT - 1, so a caller can pass an
// unchecked request value and test just the result. The pointer leads into table and must not be
// kept once the choice is reassigned or gone.
const ranges::RangeSpan* RangeChoice::Span(long long range) const {
    if (!table || range < 0 || range >= ranges::RANGE_COUNT) return nullptr;
    return &table->ranges[static_cast<std::size_t>(range)];
}

int Range_Choice_Make(const ValueOptions& options, long long unit_id, RangeChoice* choice) {
    *choice = RangeChoice{};
    std::string where;  // where the user could have named a table
    if (options.ranges_file) {
        if (int code = Table_Load(*options.ranges_file, choice); code != EXIT_OK) return code;
    } else if (options.simulated_table) {
        choice->table = ranges::Range_Table_Simulated();
        choice->source = "simulated";
    } else if (const auto config = ranges::Config_File_Path()) {
        std::optional<std::filesystem::path> path;
        std::string error;
        // Other unit IDs, -1 for example, skip the lookup and leave path empty, which is no error
        // here: the missing table is dealt with further down.
        if (unit_id >= 0 && unit_id <= 15 &&
            !ranges::Config_Unit_Table(*config, static_cast<int>(unit_id), &path, &error)) {
            Console_Error("config file " + error);
            return EXIT_USAGE;
        }
        if (path) {
            if (int code = Table_Load(*path, choice); code != EXIT_OK) return code;
        }
        where =
            ", or [units." + std::to_string(unit_id) + "] ranges = \"FILE\" in " + config->string();
    }
    if (!choice->table) {
        if (options.volts) {
            Console_Error("--volts needs a range table for unit " + std::to_string(unit_id) +
                          ": give --ranges FILE" + where);
            return EXIT_USAGE;
        }
        if (!options.codes) {
            Console_Note("no range table for unit " + std::to_string(unit_id) +
                         ", so the values are codes 0 to 4095 (--ranges FILE" + where + ")");
        }
        return EXIT_OK;
    }
    // With a table, volts are the default and --codes turns them off. The table stays set even
    // then, so the metadata can still name the ranges.
    choice->volts = !options.codes;
    return EXIT_OK;
}

}  // namespace korvex::tool
