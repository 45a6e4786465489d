// SPDX-License-Identifier: MIT
#include "absent_command.h"

#include <utility>

#include "console.h"
#include "exit_codes.h"

namespace korvex::tool {
namespace {

// Stands in for a subcommand that was not built: it is registered under the same name, takes
// whatever arguments follow and, when run, only prints what was missing and returns EXIT_USAGE.
// Absent_Command_Make hands it out as a plain Command, so callers treat it like the others.
class AbsentCommand final : public Command {
public:
    AbsentCommand(std::string name, std::string summary, std::string missing)
        : name_(std::move(name)), summary_(std::move(summary)), missing_(std::move(missing)) {}

    CLI::App* Add(CLI::App& app, const CommandHelp& help) override {
        CLI::App* command = app.add_subcommand(name_, summary_ + " (not in this build)");
        // The full command's options are not defined here: allow_extras keeps them from being
        // parse errors, and without fallthrough they are not passed up to the parent.
        command->fallthrough(false)->allow_extras();
        command->footer("\nThis korvex was built without " + missing_ + ".\n" + help.global_note +
                        help.exit_statuses);
        return command;
    }

    bool Needs_Library() const override { return false; }

    int Run(const CommandContext&) override {
        Console_Error("this korvex was built without " + missing_ + ": " + name_ +
                      " is not available (install it and rebuild)");
        return EXIT_USAGE;
    }

private:
    std::string name_;
    std::string summary_;
    std::string missing_;
};

}  // namespace

std::unique_ptr<Command> Absent_Command_Make(std::string name, std::string summary,
                                             std::string missing) {
    return std::make_unique<AbsentCommand>(std::move(name), std::move(summary), std::move(missing));
}

}  // namespace korvex::tool
