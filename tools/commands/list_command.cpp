// SPDX-License-Identifier: MIT
#include <cstdio>

#include "commands.h"
#include "unit_session.h"

namespace korvex::tool {

int List_Run(const KorvexApi& api, bool simulated) {
    return Units_Present_Visit(api, simulated, [](int16_t id) {
        std::printf("%d\n", id);
        std::fflush(stdout);
    });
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
        return long_ ? Info_Run(*context.api, context.simulated, InfoOptions{})
                     : List_Run(*context.api, context.simulated);
    }

private:
    bool long_ = false;
};

}  // namespace

std::unique_ptr<Command> List_Command_Make() { return std::make_unique<ListCommand>(); }

}  // namespace korvex::tool
