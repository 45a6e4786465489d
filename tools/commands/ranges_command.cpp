// SPDX-License-Identifier: MIT
// `ranges`: the range table that applies to a unit, range by range: what
// the RANGE of CHANNEL:RANGE means in volts.
#include <algorithm>
#include <string>

#include "commands.h"
#include "config.h"
#include "console.h"
#include "exit_codes.h"
#include "recording_metadata.h"
#include "standard_output.h"
#include "unit_option.h"

namespace korvex::tool {
namespace {

// Characters as a terminal shows them: UTF-8 continuation bytes take no
// column ("±" is one).
std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    // A continuation byte has the form 10xxxxxx: the mask keeps its top two bits, which then equal
    // 0x80. Each comparison adds 0 or 1, so "±5 V", 5 bytes in UTF-8, counts 4 columns.
    for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return columns;
}

// Fills up by columns rather than bytes, so names with "±" still line up. Text already wide enough
// comes back whole; without the test the unsigned subtraction would wrap to a huge count.
std::string Padded(const std::string& text, std::size_t width) {
    const std::size_t columns = Columns(text);
    return text + std::string(columns < width ? width - columns : 0, ' ');
}

}  // namespace

// Finds the table through Range_Choice_Make, as the sampling commands do, and prints it without
// opening a unit. No library call is there to refuse a bad ID, so the ID is checked here first.
int Ranges_Run(const ValueOptions& values, long long unit) {
    if (unit < 0 || unit > 15) {
        // As the library refuses such an ID in every other command.
        Console_Error("--unit " + std::to_string(unit) + ": unit IDs are 0 to 15");
        return EXIT_REFUSED;
    }
    ValueOptions quiet = values;
    quiet.codes = true;  // no note that the values stay codes: this command has none
    RangeChoice choice;
    if (int code = Range_Choice_Make(quiet, unit, &choice); code != EXIT_OK) return code;
    // Range_Choice_Make can succeed without finding a table. Other commands then go on with codes,
    // but this one has nothing to print.
    if (!choice.table) {
        // The config file's path may be unknown; the hint about its [units.N] entry is then left
        // out.
        const auto config = ranges::Config_File_Path();
        Console_Error("no range table for unit " + std::to_string(unit) + ": give --ranges FILE" +
                      (config ? ", or [units." + std::to_string(unit) + "] ranges = \"FILE\" in " +
                                    config->string()
                              : std::string()) +
                      " (with --sim the simulated unit's table applies)");
        return EXIT_USAGE;
    }
    // Starts at the length of the heading "name", so the column is never narrower than its
    // heading.
    std::size_t width = 4;
    for (const ranges::RangeSpan& span : choice.table->ranges) {
        width = std::max(width, Columns(span.name));
    }
    std::string text = "unit " + std::to_string(unit) + ": ";
    // "simulated" is a marker in place of a file name, so it gets its own wording. Reading source
    // here relies on it being set whenever there is a table.
    if (*choice.source == "simulated") {
        text += "the simulated unit's range table";
    } else {
        text += "range table " + *choice.source;
        if (choice.table->unit) text += " (" + *choice.table->unit + ")";
    }
    text += "\n  range  " + Padded("name", width) + "  span\n";
    for (const ranges::RangeSpan& span : choice.table->ranges) {
        // The number is right-aligned to 7 columns, the width of "  range" in the heading: 13 gets
        // 5 spaces before it. The subtraction is unsigned, so the number must not be longer than 7
        // characters.
        const std::string number = std::to_string(span.range);
        text += std::string(7 - number.size(), ' ') + number + "  " + Padded(span.name, width) +
                "  " + recording::Double_Text(ranges::Span_Low(span)) + " V to " +
                recording::Double_Text(ranges::Span_High(span)) + " V\n";
    }
    return Stdout_Write(text);
}

namespace {

class RangesCommand final : public Command {
public:
    CLI::App* Add(CLI::App& app, const CommandHelp& help) override {
        CLI::App* command = app.add_subcommand(
            "ranges", "The input ranges of a unit: number, name and span in volts, from the "
                      "range table that applies (the RANGE of --channels CHANNEL:RANGE)");
        Unit_Option_Add(command, &unit_);
        command->footer(help.global_note +
                        "\nThe table that applies: --ranges FILE; else, with --sim, the\n"
                        "simulated unit's; else the config file's entry for --unit (korvex\n"
                        "--help says where it is). No unit is opened.\n"
                        "\nExamples:\n  korvex --sim ranges\n  korvex ranges --unit 2\n"
                        "  korvex ranges --ranges lab-unit-0.toml\n\n" +
                        help.exit_statuses);
        return command;
    }

    // Makes Command_Run call Run without loading a library, so the command works where none is
    // installed. context.api is not set then, and Run must not use it.
    bool Needs_Library() const override { return false; }

    int Run(const CommandContext& context) override { return Ranges_Run(*context.values, unit_); }

private:
    // Without --unit the table shown is that of unit 0.
    long long unit_ = 0;
};

}  // namespace

std::unique_ptr<Command> Ranges_Command_Make() { return std::make_unique<RangesCommand>(); }

}  // namespace korvex::tool
