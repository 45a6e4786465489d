// SPDX-License-Identifier: MIT
// korvex: the command-line tool for Korvex units. It loads the library at run
// time (the hardware one, or the simulated one with --sim) and drives it
// through its exported functions only.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "commands.h"
#include "completion_table.h"
#include "console.h"
#include "exit_codes.h"
#include "korvex_api.h"
#include "parse_error.h"
#include "scope_command.h"
#include "sim_setup.h"
#include "standard_output.h"
#include "stream_commands.h"
#include "trace_log.h"
#include "version_text.h"

namespace korvex::tool {
namespace {

// Parses the command line, picks the one command it names and runs it, with the Korvex library
// loaded first unless the command does without. Run makes a command from each entry of COMMANDS
// and registers it with CLI11, which writes the parsed values straight into GlobalOptions and the
// commands' own members, so these must outlive the parse. Command_Run then loads the library, sets
// up tracing and the simulation, and fills the CommandContext, in that order. Results travel as
// exit codes; an exception that escapes becomes one in main.
constexpr const char* EXIT_STATUS_HELP =
    "Exit status, one per kind of event, the same in every command (the table\n"
    "with each command's cases: docs/tool.md, \"Exit statuses\"):\n"
    "  0    success; also when the reader of stdout closed the pipe early, as\n"
    "       `korvex acquire ... | head` does\n"
    "  1    an error inside the tool\n"
    "  2    usage error: the command line could not be understood\n"
    "  3    the library could not be loaded, or lacks a function\n"
    "  4    unit not found: it could not be opened; for list: no unit found\n"
    "  5    settings refused: a value the unit does not take (a level in volts\n"
    "       or as a code alike), an argument the library refused\n"
    "  6    the unit failed during the command\n"
    "  7    acquisition ended early or with loss (an overflow; for record, a gap\n"
    "       in the stream), told even when Ctrl-C ended it; the scans fetched\n"
    "       are written\n"
    "  8    output failure: the output could not be written\n"
    "  9    timeout: --timeout passed with no trigger (or no first scan), or the\n"
    "       scans stopped coming; the scans fetched are written\n"
    "  130  interrupted by the user: Ctrl-C, in every command, even where it is\n"
    "       the usual way to stop (scope, publish, record, acquire --continuous);\n"
    "       143 after SIGTERM; the scans fetched are written\n";

// True only because Run calls app.fallthrough(). The list must be kept in step with
// Global_Options_Add.
constexpr const char* GLOBAL_NOTE =
    "\nThe global options (--sim, --library, --quiet, --verbose, --ranges, --volts,\n"
    "--codes, --sim-...) may also stand after the command; korvex --help lists them.\n";

constexpr const char* MAIN_FOOTER =
    "\nExamples:\n"
    "  korvex --sim list\n"
    "  korvex --sim ranges\n"
    "  korvex --sim dio --write 2 --read\n"
    "  korvex --sim sample --channel 3 --range 0 --count 5 --every-ms 100\n"
    "  korvex --sim acquire --channels 4:3,5:1,6:2,7:3 --rate 2k --samples 2000 \\\n"
    "         --pretrigger 400 --trigger rising --level 0V --trigger-position 2 \\\n"
    "         --output demo.csv\n"
    "\n"
    "Without --sim the tool talks to units on USB through libkorvex. Messages go to\n"
    "stderr; data goes to stdout or to --output.\n"
    "\n"
    "Volts: a range table gives each range's volts at codes 0 and 4095 (korvex\n"
    "ranges prints it: the RANGE of --channels CHANNEL:RANGE). With --sim\n"
    "the simulated unit's table is built in; otherwise --ranges FILE, or the\n"
    "config file ($KORVEX_CONFIG, else $XDG_CONFIG_HOME/korvex/config.toml or\n"
    "~/.config/korvex/config.toml; %APPDATA%\\korvex\\config.toml on Windows):\n"
    "  [units.0]\n"
    "  ranges = \"lab-unit-0.toml\"   # relative to the config file's folder\n"
    "With a table values are volts (--codes keeps codes); without, codes.\n\n";

// The tool's commands, in the order --help lists them. A command that a
// build leaves out is still here: its Make gives a command that says what
// to install.
constexpr CommandMake COMMANDS[] = {
    List_Command_Make,    Info_Command_Make,         Ranges_Command_Make,  Dio_Command_Make,
    Sample_Command_Make,  Acquire_Command_Make,      Publish_Command_Make, Record_Command_Make,
    Recover_Command_Make, scope::Scope_Command_Make,
};

// Where CLI11 puts the options that belong to no single command. The one instance lives in Run,
// through both the parse and the command, because CLI11 and CommandContext hold pointers into it.
struct GlobalOptions {
    bool simulated = false;
    std::string library;
    bool quiet = false;
    bool verbose = false;
    ValueOptions values;
    SimOptions sim;
};

// Binds each option to a field by address, so nothing in global is meaningful until app.parse has
// returned. The flags kept in variables are those that another option has to exclude.
void Global_Options_Add(CLI::App& app, GlobalOptions* global) {
    auto* sim_flag = app.add_flag("--sim", global->simulated,
                                  "Use the simulated units of libkorvex_sim instead of hardware");
    // --sim chooses its own library, so giving both is a parse error and not a silent preference
    // for one of them.
    app.add_option("--library", global->library,
                   "Load this Korvex library file instead of looking for libkorvex")
        ->type_name("PATH")
        ->excludes(sim_flag);
    app.add_flag("-q,--quiet", global->quiet,
                 "No progress display and no notes; errors still show");
    app.add_flag("-v,--verbose", global->verbose,
                 "Trace every exchange with a unit on stderr, one line each (as KORVEX_LOG=debug)");
    // Passed as a function, so the text is put together only when --version is asked for.
    app.set_version_flag(
        "--version", [] { return Version_Text(); },
        "Print the tool's version and its libraries' versions, then exit");
    ValueOptions& values = global->values;
    app.add_option("--ranges", values.ranges_file,
                   "Range table (TOML) of the unit: its codes become volts")
        ->type_name("FILE")
        ->group("Values");
    auto* volts_flag = app.add_flag("--volts", values.volts,
                                    "Values in volts (the default when a range table is known)")
                           ->group("Values");
    // CLI11 records an exclusion on both options, so --volts with --codes is refused in either
    // order.
    app.add_flag("--codes", values.codes, "Values as codes 0 to 4095, even with a range table")
        ->group("Values")
        ->excludes(volts_flag);
    Sim_Options_Add(app, &global->sim);
}

// Loads the library the global options name and runs `command` with it.
int Command_Run(Command& command, const GlobalOptions& global) {
    CommandContext context;
    context.values = &global.values;
    // Such a command gets a context with only the values set; api stays unset and no library is
    // looked for.
    if (!command.Needs_Library()) return command.Run(context);

    KorvexApi api;
    std::string error;
    const bool simulated = global.simulated;
    if (!Api_Load(simulated ? LibraryKind::Simulated : LibraryKind::Hardware, global.library, &api,
                  &error)) {
        Console_Error(std::string("cannot load the ") + (simulated ? "simulated " : "") +
                      "Korvex library (build it with scripts/build, "
                      "or give --library PATH); " +
                      error);
        return EXIT_LIBRARY;
    }
    // Done before the simulation set-up and the command, so that what they do through api comes
    // after the trace is in place. Either the flag or the environment is enough.
    if (global.verbose || Trace_Wanted_By_Environment()) Trace_Log_Install(api);
    // The command's options are parsed by now, so Unit() can give the unit the user chose. The
    // set-up must be done before Run, which may open that unit at once.
    if (int code = Sim_Setup_Apply(api, global.sim, command.Unit()); code != EXIT_OK) return code;
    context.api = &api;
    // Asks the loaded library rather than the --sim flag: a simulated library named with --library
    // is recognised too, although the flag is then off.
    context.simulated = api.sim.has_value();
    // Captures api and global by reference. Both outlive command.Run, but the function must not be
    // kept and called after Command_Run has returned.
    context.group_started = [&api, &global] { Sim_Line_Clock_Start(api, global.sim); };
    return command.Run(context);
}

int Run(int argc, char** argv) {
    // Comes first, before anything is written, so that a closed pipe shows up as a failed write
    // that the commands can handle and not as a signal that kills the tool.
    Pipe_Signal_Ignore();
    CLI::App app{
        "korvex: single conversions, digital I/O and triggered acquisition with Korvex USB "
        "analogue-input units (16 channels, 14 ranges, 12-bit codes).",
        "korvex"};
    app.footer(std::string(MAIN_FOOTER) + EXIT_STATUS_HELP);
    // Lets a global option stand after the command: what the command does not know is passed up to
    // app. Subcommands take this setting over when they are created, so it must come before the
    // loop that adds them.
    app.fallthrough();
    // Exactly one command: none at all, or two, is a parse error.
    app.require_subcommand(1);

    GlobalOptions global;
    Global_Options_Add(app, &global);
    const CommandHelp help{GLOBAL_NOTE, EXIT_STATUS_HELP};
    // commands and registered run in parallel, entry i of one belonging to entry i of the other.
    // The commands are held by pointer because CLI11 keeps addresses of their members, which must
    // not move as the vector grows.
    std::vector<std::unique_ptr<Command>> commands;
    std::vector<CLI::App*> registered;
    for (const CommandMake make : COMMANDS) {
        commands.push_back(make());
        registered.push_back(commands.back()->Add(app, help));
    }
    // Comes after the loop, when every command and its options are already on app.
    Completion_Table_Flag_Add(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // argv + 1 leaves out the program's name, so the report gets only what the user typed
        // after it.
        return Parse_Error_Report(app, e, std::vector<std::string>(argv + 1, argv + argc));
    }
    // --quiet is known only after the parse, so messages about the command line itself are not
    // affected by it.
    Console_Quiet_Set(global.quiet);
    // Copied over because some commands see only the values: Ranges_Run has no other way to learn
    // of --sim.
    global.values.simulated_table = global.simulated;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // parsed() holds for the command that stood on the command line, and there is exactly one,
        // so the first match is the right one.
        if (registered[i]->parsed()) return Command_Run(*commands[i], global);
    }
    return EXIT_UNEXPECTED;  // require_subcommand(1) leaves no other way
}

}  // namespace
}  // namespace korvex::tool

// The last stop for exceptions, so that none ends the process through std::terminate. Both
// handlers fall through to the return below, and the messages go out by fprintf, which throws
// nothing itself.
int main(int argc, char** argv) {
    try {
        return korvex::tool::Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvex: error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "korvex: error: unexpected failure\n");
    }
    return korvex::tool::EXIT_UNEXPECTED;
}
