// SPDX-License-Identifier: MIT
// `info` and `list --long`: what the library read from each unit at its
// open (interface, calibration coefficients, the block itself).
#include <charconv>
#include <cstdio>
#include <string>

#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "standard_output.h"
#include "unit_option.h"
#include "unit_session.h"

namespace korvex::tool {
namespace {

// The shortest text that reads back as the same double.
std::string Number_Text(double value) {
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308,
    // so 32 are enough. std::to_chars writes no terminating zero, which is why the string is built
    // from the two ends.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::to_string(value);
}

// Unit_Print calls these three pointers without a test of its own, so Info_Run must ask here
// before it opens any unit.
bool Functions_Present(const KorvexApi& api) {
    if (api.Calibration_Get != nullptr && api.Calibration_Block_Get != nullptr &&
        api.Interface_Name_Get != nullptr)
        return true;
    Console_Error(api.path.string() +
                  " is older than the tool: it cannot tell a unit's interface "
                  "or calibration (no Korvex_Calibration_Get, Korvex_Calibration_Block_Get, "
                  "Korvex_Interface_Name_Get)");
    return false;
}

// Prints the open unit's record on stdout. EXIT_OK, or the exit code of the
// status that stopped it (said on stderr).
int Unit_Print(const KorvexApi& api, int16_t id, bool raw) {
    // These three start uninitialised. They are read only after status has stayed OK, and block
    // only under raw, the same condition that fills it.
    char name[KORVEX_INTERFACE_NAME_MAX];
    KorvexCalibration calibration;
    uint8_t block[KORVEX_CAL_BLOCK_BYTES];
    uint16_t status = api.Interface_Name_Get(id, name, sizeof name);
    // Each read runs only while the ones before it succeeded, so status ends as the first failure
    // and that is the one described.
    if (status == KORVEX_STATUS_OK) status = api.Calibration_Get(id, &calibration);
    if (status == KORVEX_STATUS_OK && raw) status = api.Calibration_Block_Get(id, block);
    if (status != KORVEX_STATUS_OK) {
        Console_Error("cannot read unit " + std::to_string(id) + ": " + api.Describe(status));
        return Status_Exit_Code(status);
    }
    // The whole record is gathered in text and written once at the end, so a unit that cannot be
    // read leaves nothing of itself on stdout.
    std::string text = "unit " + std::to_string(id) + "\n  interface: " + name + "\n";
    if (calibration.from_block) {
        text += "  calibration: block (the unit's own, \"CAL\" signature)\n";
    } else {
        text +=
            "  calibration: defaults (the unit's block has no \"CAL\" signature, or came short)\n";
        // Said as a warning as well as in the record, so that it is still seen when stdout goes to
        // a file or a pipe.
        Console_Warning("unit " + std::to_string(id) +
                        ": its calibration block is not usable; codes come from the default "
                        "coefficients, not the unit's own calibration");
    }
    text += "  range  offset  gain\n";
    for (int r = 0; r < KORVEX_RANGE_COUNT; ++r) {
        char row[80];
        // The cast makes the argument match %ld whatever integer type the offset has. The string
        // from Number_Text lives until the end of the statement, so c_str() stays valid during the
        // call.
        std::snprintf(row, sizeof row, "  %5d  %6ld  %s\n", r,
                      static_cast<long>(calibration.range_offset[r]),
                      Number_Text(calibration.range_gain[r]).c_str());
        text += row;
    }
    if (raw) {
        text += "  block:\n";
        // One line for each 16 bytes, led by its offset in hex: a 128-byte block gives 8 lines, 00
        // to 70. The inner loop always takes 16 bytes, so the block size must be a multiple of 16.
        for (int at = 0; at < KORVEX_CAL_BLOCK_BYTES; at += 16) {
            // Exactly enough for the offset: 4 spaces, 2 hex digits, 1 space and the terminating
            // zero. A wider format needs a larger buffer, or snprintf cuts it.
            char row[8];
            std::snprintf(row, sizeof row, "    %02x ", at);
            text += row;
            for (int i = at; i < at + 16; ++i) {
                std::snprintf(row, sizeof row, " %02x", block[i]);
                text += row;
            }
            text += "\n";
        }
    }
    return Stdout_Write(text);
}

}  // namespace

// With --unit only that unit is opened and its code returned. Otherwise every unit present is
// visited, and one that fails does not keep the later ones from being printed.
int Info_Run(const KorvexApi& api, bool simulated, const InfoOptions& options) {
    if (!Functions_Present(api)) return EXIT_LIBRARY;
    if (options.unit) {
        UnitSession unit(api, *options.unit, simulated);
        if (int code = unit.Open(); code != EXIT_OK) return code;
        return Unit_Print(api, unit.Id(), options.raw);
    }
    bool first = true;
    int failed = EXIT_OK;
    const int code = Units_Present_Visit(api, simulated, [&](int16_t id) {
        // The blank line separates units, so it comes before each one but the first, and no longer
        // once a failure has been noted.
        if (!first && failed == EXIT_OK) failed = Stdout_Write("\n");
        first = false;
        // A later success does not clear failed; if several units fail, the last one's code stays.
        if (int printed = Unit_Print(api, id, options.raw); printed != EXIT_OK) failed = printed;
    });
    // The visit's own failure outranks that of a single unit.
    if (code != EXIT_OK) return code;
    return failed;
}

namespace {

// CLI11 writes into options_ while parsing, so the object must stay in place from Add until Run.
// With no --unit, options_.unit stays unset, which Info_Run takes as all units present.
class InfoCommand final : public UnitCommand<InfoOptions> {
public:
    CLI::App* Add(CLI::App& app, const CommandHelp& help) override {
        CLI::App* command = app.add_subcommand(
            "info", "For each unit present (or --unit N): its interface, calibration source and "
                    "the 14 ranges' offsets and gains");
        Unit_Option_Add(command, &options_.unit);
        command->add_flag("--raw", options_.raw,
                          "Also the unit's 128-byte calibration block, in hex");
        command->footer(help.global_note +
                        "\nA unit whose block has no \"CAL\" signature converts with the default\n"
                        "coefficients: info says so, with a warning on stderr.\n"
                        "\nExamples:\n  korvex --sim info\n  korvex info --unit 2 --raw\n\n" +
                        help.exit_statuses);
        return command;
    }

    int Run(const CommandContext& context) override {
        return Info_Run(*context.api, context.simulated, options_);
    }
};

}  // namespace

std::unique_ptr<Command> Info_Command_Make() { return std::make_unique<InfoCommand>(); }

}  // namespace korvex::tool
