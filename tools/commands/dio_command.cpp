// SPDX-License-Identifier: MIT
#include <string>

#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "standard_output.h"
#include "unit_option.h"
#include "unit_session.h"

namespace korvex::tool {

// Sets a unit's output port, reads its input port, or does both, over one session that lasts for
// the whole of Dio_Run. The write goes first, and a failed write returns before the read, so a
// value on stdout means that any write asked for was accepted. DioCommand registers the options
// with CLI11, which fills options_ during parsing, and Run then passes them on with the library.
int Dio_Run(const KorvexApi& api, bool simulated, const DioOptions& options) {
    UnitSession unit(api, options.unit, simulated);
    if (int code = unit.Open(); code != EXIT_OK) return code;

    // Tests whether --write was given, not its value, so --write 0 does write.
    if (options.write) {
        // Out-of-range values are the library's to refuse; one that does not
        // even fit the byte is passed as 255, which it refuses alike.
        const long long v = *options.write;
        // The range is tested on the long long, before the cast: a bare cast keeps only the low 8
        // bits, so 258 would reach the port as 2.
        const auto value = static_cast<uint8_t>((v < 0 || v > 255) ? 255 : v);
        const uint16_t status = api.Pio_Write(unit.Id(), value);
        if (status != KORVEX_STATUS_OK) {
            // The message quotes v as the user gave it, so 300 is told as 300 and not as the 255
            // passed on.
            std::string text =
                "cannot set the output port to " + std::to_string(v) + ": " + api.Describe(status);
            if (status == KORVEX_STATUS_BAD_PARAMETER) text += "; the port takes 0 to 3";
            Console_Error(text);
            return Status_Exit_Code(status);
        }
    }
    // With neither option the command reads; --write 3 alone does not, and --write 3 --read does
    // both.
    if (options.read || !options.write) {
        uint8_t value = 0;
        const uint16_t status = api.Pio_Read(unit.Id(), &value);
        if (status != KORVEX_STATUS_OK) {
            Console_Error("cannot read the input port: " + api.Describe(status));
            return Status_Exit_Code(status);
        }
        // std::to_string takes the byte as an int, so 65 prints as "65" and not as the letter A.
        return Stdout_Write(std::to_string(value) + "\n");
    }
    return EXIT_OK;
}

namespace {

class DioCommand final : public UnitCommand<DioOptions> {
public:
    CLI::App* Add(CLI::App& app, const CommandHelp& help) override {
        CLI::App* command = app.add_subcommand(
            "dio", "Set the 2-bit digital output port and/or read the 8-bit input port");
        Unit_Option_Add(command, &options_.unit);
        command->add_option("--write", options_.write, "Set the output port to V, 0 to 3")
            ->type_name("V");
        command->add_flag("--read", options_.read,
                          "Print the input port's value (0 to 255); the default without --write");
        command->footer(
            help.global_note +
            "\nThe write comes before the read; the input port is printed in decimal.\n"
            "\nExamples:\n  korvex --sim dio --read\n  korvex dio --unit 1 --write 3\n\n" +
            help.exit_statuses);
        return command;
    }

    int Run(const CommandContext& context) override {
        return Dio_Run(*context.api, context.simulated, options_);
    }
};

}  // namespace

std::unique_ptr<Command> Dio_Command_Make() { return std::make_unique<DioCommand>(); }

}  // namespace korvex::tool
