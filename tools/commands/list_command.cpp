// SPDX-License-Identifier: MIT
#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "standard_output.h"
#include "unit_session.h"

namespace korvex::tool {

// Prints the ID of each unit that Units_Present_Visit finds, one per line, as the visit reaches
// it. After a failed write the remaining IDs are no longer printed, and that write's code is
// returned unless the visit itself failed, whose code comes first. With --long, ListCommand runs
// Info_Run instead, so the two commands share one output format.
int List_Run(const KorvexApi& api, bool simulated) {
    int written = EXIT_OK;
    const int code = Units_Present_Visit(api, simulated, [&written](int16_t id) {
        if (written == EXIT_OK) written = Stdout_Write(std::to_string(id) + "\n");
    });
    return code != EXIT_OK ? code : written;
}

namespace {

class ListCommand final : public Command {
public:
    CLI::App* Add(CLI::App& app, const CommandHelp& help) override {
        CLI::App* command = app.add_subcommand(
            "list", "Print the ID of each unit present, one per line (IDs 0 to 15 are tried)");
        command->add_flag("-l,--long", long_,
                          "For each unit its interface and calibration, as `info` prints them");
        command->footer(help.global_note + "\nExample:\n  korvex --sim list\n\n" +
                        help.exit_statuses);
        return command;
    }

    int Run(const CommandContext& context) override {
        // Default options name no unit and do not ask for the raw block, so this is what plain
        // `info` prints.
        return long_ ? Info_Run(*context.api, context.simulated, InfoOptions{})
                     : List_Run(*context.api, context.simulated);
    }

private:
    bool long_ = false;
};

}  // namespace

std::unique_ptr<Command> List_Command_Make() { return std::make_unique<ListCommand>(); }

}  // namespace korvex::tool
