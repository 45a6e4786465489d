/* SPDX-License-Identifier: MIT */
// One subcommand of the tool. main.cpp holds the table of them: each adds
// itself to the command line, and the one given runs once the line is
// parsed. A command that a build leaves out is an absent command
// (absent_command.h), which says what to install.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "korvex_api.h"
#include "value_options.h"

namespace korvex::tool {

// What a command runs with. `api` is null for a command that needs no
// library (Needs_Library() false).
struct CommandContext {
    const KorvexApi* api = nullptr;
    bool simulated = false;  // the library's units are simulated ones
    const ValueOptions* values = nullptr;
    // Called by acquire once it has started its unit, or every unit of a
    // group: the simulated units' shared clock starts then (--sim-line).
    std::function<void()> group_started;
};

// The texts every command's help ends with.
struct CommandHelp {
    std::string global_note;    // the global options may stand after the command
    std::string exit_statuses;  // the tool's exit statuses
};

class Command {
public:
    virtual ~Command() = default;

    // Adds the subcommand and its options to `app`; its help ends with
    // `help`'s texts.
    virtual CLI::App* Add(CLI::App& app, const CommandHelp& help) = 0;

    // Asked once the command line is parsed. False: the command runs before
    // any library is loaded (record, scope --connect).
    virtual bool Needs_Library() const { return true; }

    // The unit the simulated-unit options (--sim-signal, ...) apply to
    // alone; none: to every simulated unit.
    virtual std::optional<long long> Unit() const { return std::nullopt; }

    // Runs the command; returns the exit status, having said on stderr what
    // went wrong when it is not EXIT_OK.
    virtual int Run(const CommandContext& context) = 0;
};

// A command whose options name one unit (their `unit`): the simulated-unit
// options apply to that unit alone.
template <typename Options>
class UnitCommand : public Command {
public:
    std::optional<long long> Unit() const override { return options_.unit; }

protected:
    Options options_;
};

using CommandMake = std::unique_ptr<Command> (*)();

}  // namespace korvex::tool
