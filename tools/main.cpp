// SPDX-License-Identifier: MIT
// korvex: the command-line tool for Korvex units. It loads the library at run
// time (the hardware one, or the simulated one with --sim) and drives it
// through its exported functions only.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "acquisition_options.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "korvex_api.h"
#include "sim_setup.h"
#include "stream_commands.h"
#ifdef KORVEX_WITH_SCOPE
#include "scope_command.h"
#endif
#include "trace_log.h"
#include "version_text.h"

namespace korvex::tool {
namespace {

// Turns a command line into one call of a command handler, and that call's result into the exit
// status. Run binds the options to local structs and parses; it then loads the library, installs
// tracing if wanted and applies the simulator setup, in that order, before a handler receives the
// function table and its filled struct. Commands that work without the library return before the
// load. Parse_Error_Report rewords parse failures, and main catches whatever else is thrown. The
// help texts are constants that Run joins into footers.
constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0    success\n"
    "  1    an error inside the tool\n"
    "  2    the command line could not be understood\n"
    "  3    the library could not be loaded, or lacks a function\n"
    "  4    the unit could not be opened; for list: no unit found\n"
    "  5    the library refused an argument or the acquisition settings\n"
    "  6    the unit failed during the command\n"
    "  7    scans were lost (overflow; for record, a gap in the stream), or the\n"
    "       acquisition ended early; the scans fetched are written\n"
    "  8    the output could not be written (a reader that closes a pipe early,\n"
    "       as `korvex acquire ... | head` does, ends the run with 0)\n"
    "  9    --timeout passed: no trigger (or no first scan) came, or the scans stopped\n"
    "       coming; the scans fetched are written\n"
    "  130  interrupted by Ctrl-C (143: SIGTERM); the scans fetched are written\n";

// Part of the commands' footers. What it promises depends on the app.fallthrough() call in Run;
// without that, a global option after the command would be refused.
constexpr const char* kGlobalNote =
    "\nThe global options (--sim, --library, --quiet, --verbose, --ranges, --volts,\n"
    "--codes, --sim-...) may also stand after the command; korvex --help lists them.\n";

// Run puts the exit statuses directly behind this text, so the blank line at its end is what
// separates the two.
constexpr const char* kMainFooter =
    "\nExamples:\n"
    "  korvex --sim list\n"
    "  korvex --sim dio --write 2 --read\n"
    "  korvex --sim sample --channel 3 --range 0 --count 5 --every-ms 100\n"
    "  korvex --sim acquire --channels 4:3,5:1,6:2,7:3 --rate 2000 --samples 2000 \\\n"
    "         --pretrigger 400 --trigger rising --level 0V --trigger-channel 2 \\\n"
    "         --output demo.csv\n"
    "\n"
    "Without --sim the tool talks to units on USB through libkorvex. Messages go to\n"
    "stderr; data goes to stdout or to --output.\n"
    "\n"
    "Volts: a range table gives each range's volts at codes 0 and 4095. With --sim\n"
    "the simulated unit's table is built in; otherwise --ranges FILE, or the\n"
    "config file ($KORVEX_CONFIG, else $XDG_CONFIG_HOME/korvex/config.toml or\n"
    "~/.config/korvex/config.toml; %APPDATA%\\korvex\\config.toml on Windows):\n"
    "  [units.0]\n"
    "  ranges = \"lab-unit-0.toml\"   # relative to the config file's folder\n"
    "With a table values are volts (--codes keeps codes); without, codes.\n\n";

// The figures here describe behaviour that lives in the acquisition code, so the two have to
// change together. By the rule for --duration, the example with --interval-us 100 and --duration
// 10 has a rate of 10000 Hz and so writes 10 x 10000 = 100000 scans, plus any pretrigger scans.
constexpr const char* kAcquireFooter =
    "\nThe acquisition waits for the trigger, then keeps --pretrigger scans from\n"
    "before it: the triggering scan is scan P of the output (the closing note\n"
    "on stderr names it). A normal run ends after --samples scans; --duration S\n"
    "writes P + round(S x rate) scans, the triggering scan the first of the\n"
    "round(S x rate); --continuous goes on fetching until Ctrl-C. With either,\n"
    "--samples is the ring length per position.\n"
    "\n"
    "The unit's interval is whole microseconds: --rate 7000 becomes 143 us,\n"
    "6993.0 Hz (a note says so; --exact-rate refuses it instead).\n"
    "\n"
    "Trigger modes:\n"
    "  software      fires --fire-after MS after the start\n"
    "  external      the unit's external trigger input\n"
    "  external-alt  the external input, with the unit's alternative trigger flag\n"
    "  rising        position --trigger-channel rises above --level, once it was\n"
    "                more than 20 codes below it\n"
    "  falling       ... falls below --level, once it was more than 20 codes above\n"
    "  above, below  ... is above (below) --level\n"
    "\n"
    "Formats (the default follows the --output name: .npy, .bin, .h5/.hdf5, else\n"
    "csv); every file says how it was taken (docs/file-formats.md):\n"
    "  csv  \"# key: value\" metadata lines (--no-header-comments: none), the header\n"
    "       \"scan,time_s,trigger,ch<C>_r<R> (<range name>) [V],...\", one row per\n"
    "       scan: its index, seconds from the triggering scan (not with the\n"
    "       external clock), 1 for the triggering scan, the values; the keys\n"
    "       known only at the end follow the last row\n"
    "  bin  little-endian float64 volts (int16 codes with --codes or without a\n"
    "       table), interleaved: scan after scan, positions in list order\n"
    "  npy  NumPy array of the same values, shape (scans, positions)\n"
    "  h5   HDF5: /codes int16 and, with a range table, /volts float64 (scans,\n"
    "       positions), the metadata as attributes; written as the scans come\n"
    "npy and bin files get the metadata as JSON beside them: run.npy.json.\n"
    "\n"
    "A file is written as FILE.partial and renamed to FILE when complete. Ctrl-C\n"
    "stops the unit, writes the scans fetched and those still in the rings, and\n"
    "exits with 130; a second Ctrl-C ends the tool at once, leaving only\n"
    "FILE.partial. An --output that names a device or a named pipe is written in\n"
    "place, without FILE.partial.\n"
    "\n"
    "--timeout S ends a run that waits too long: S seconds after the start when\n"
    "the trigger has not fired (an external clock that gives no scan counts as\n"
    "this too), or, once it has, when no scan has come for S seconds; never\n"
    "less than three intervals of the unit's clock. Without it a run waits for its\n"
    "trigger until Ctrl-C, as for an event the experiment brings when it will.\n"
    "\n"
    "The progress line (stderr on a terminal) stays off while the data goes to\n"
    "the terminal too, and with --quiet.\n"
    "\n"
    "Examples:\n"
    "  korvex --sim acquire -c 0:0,3:7 --rate 1000 --samples 500 --output run.csv\n"
    "  korvex --sim --sim-signal 0:sine:4:20 acquire -c 0:0 --rate 5000 \\\n"
    "         --trigger rising --level 2500 --pretrigger 100 -o edge.npy\n"
    "  korvex acquire -u 2 -c 0:0,1:0 --interval-us 100 --duration 10 -o long.h5\n"
    "  korvex acquire -c 0:0 --trigger external --timeout 30 -o shot.npy\n"
    "  korvex --sim acquire -c 6:2 --rate 10000 --trigger rising --level 0.5V \\\n"
    "         --trigger-channel 0 --duration 2 -o edge.h5\n\n";

// Binds the simulator options to the fields of `sim`. CLI11 keeps references to those fields and
// fills them during the parse, so the struct must outlive it. No validators are attached here; the
// values go on to Sim_Setup_Apply once the library is loaded.
void Sim_Options_Add(CLI::App& app, SimOptions* sim) {
    const char* group = "Simulated units (with --sim)";
    app.add_option("--sim-units", sim->units,
                   "Units present instead of the default two (IDs 0 and 1), as 0,3,7; '' for none")
        ->type_name("IDS")
        ->group(group);
    // With expected(1) each occurrence takes exactly one value, so the command name that follows
    // is not swallowed as another signal. TakeAll then gathers the values of repeated occurrences
    // instead of refusing the repetition.
    app.add_option("--sim-signal", sim->signals,
                   "Signal on a channel: CHANNEL:KIND:AMPLITUDE_V[:FREQUENCY_HZ[:OFFSET_V]] with KIND"
                   " sine, square, ramp or noise, or CHANNEL:dc:LEVEL_V (repeatable)")
        ->type_name("SIGNAL")
        ->group(group)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The same pairing as for --sim-signal: one word per occurrence, all occurrences kept.
    app.add_option("--sim-raw", sim->raw_words,
                   "Channel answering with this exact 16-bit word, as CHANNEL:0x4000 (repeatable)")
        ->type_name("CH:WORD")
        ->group(group)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // For example, with 4 positions the word at scan 1024, position 1 is w = 1024*4 + 1 = 4097,
    // which reads as code 4097 mod 4096 = 1.
    app.add_flag("--sim-counter", sim->counter,
                 "Counting signal: word w of a run (scan s, position k, w = s*positions + k) reads as"
                 " code w mod 4096 in ranges 0 to 6")
        ->group(group);
    app.add_option("--sim-trigger-pulse", sim->trigger_pulse,
                   "External trigger pulse, FIRST_SCAN[:WIDTH_SCANS], in scans from the start")
        ->type_name("FIRST[:WIDTH]")
        ->group(group);
    app.add_option("--sim-trigger-train", sim->trigger_train,
                   "External trigger pulses, FIRST_SCAN:PERIOD_SCANS:WIDTH_SCANS")
        ->type_name("FIRST:PERIOD:WIDTH")
        ->group(group);
    app.add_option("--sim-clock-rate", sim->clock_rate,
                   "External clock of this many scans per second (for --external-clock)")
        ->type_name("HZ")
        ->group(group);
    app.add_option("--sim-bus-latency", sim->bus_latency_us,
                   "Latency of every USB transfer in microseconds (default 125)")
        ->type_name("US")
        ->group(group);
    app.add_option("--sim-bus-rate", sim->bus_rate,
                   "USB transfer rate in bytes per second, 0 for no limit (default 40000000)")
        ->type_name("BYTES_PER_S")
        ->group(group);
    app.add_option("--sim-pio-input", sim->pio_input, "Value on the digital input port, 0 to 255")
        ->type_name("V")
        ->group(group);
    app.add_flag("--sim-uncalibrated", sim->uncalibrated,
                 "Calibration blocks without the \"CAL\" signature, so that the default "
                 "coefficients apply")
        ->group(group);
}

// Edits (insertions, deletions, substitutions) that turn `a` into `b`.
std::size_t Edit_Distance(const std::string& a, const std::string& b) {
    // One row of the edit-distance table is enough: row[j] holds the distance from the part of `a`
    // handled so far to the first j characters of `b`. For "lst" and "list" the row starts as 0 1
    // 2 3 4, becomes 1 0 1 2 3 after 'l', 2 1 1 1 2 after 's' and 3 2 2 2 1 after 't', so the
    // result is 1.
    std::vector<std::size_t> row(b.size() + 1);
    // From an empty `a`, reaching j characters takes j insertions; this is also the final answer
    // when `a` is empty.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the upper-left neighbour, which the next assignment to the row would otherwise
        // destroy.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three candidates are a deletion, an insertion, and a substitution that costs 0
            // when the characters are equal and 1 when they differ. At this point row[j] is still
            // the previous row's value, while row[j - 1] is already the new one.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// CLI11's own complaints in the tool's form, "korvex: error: ...", with where
// to look next. A word where the command should stand is named as the
// command it is not.
int Parse_Error_Report(CLI::App& app, const CLI::ParseError& e) {
    // CLI11 reports --help and --version by throwing as well, with exit code 0; app.exit then
    // prints the requested text.
    if (e.get_exit_code() == 0) return app.exit(e) == 0 ? EXIT_OK : EXIT_USAGE;  // --help
    std::vector<std::string> names;
    // A command with an empty group is hidden from CLI11's help, so it is left out of the listed
    // names and of the suggestions too.
    const auto shown = [](CLI::App* command) { return !command->get_group().empty(); };
    for (const CLI::App* command : app.get_subcommands(shown)) names.push_back(command->get_name());
    std::string listed;
    for (const auto& name : names) listed += (listed.empty() ? "" : ", ") + name;

    // Called without a filter, get_subcommands returns the commands that were parsed, not those
    // that exist.
    const std::vector<CLI::App*> given = app.get_subcommands();
    const std::vector<std::string> rest = app.remaining();
    // A leftover that starts with '-' is an unknown option, not a mistyped command, so it goes to
    // the general message below.
    if (given.empty() && (rest.empty() || rest.front().rfind('-', 0) != 0)) {
        if (rest.empty()) {
            Console_Error("no command given; the commands are " + listed);
        } else {
            std::string text = "unknown command '" + rest.front() + "'; the commands are " + listed;
            // min_element returns the first of equally near names, so a tie goes to the command
            // listed earlier.
            const auto nearest = std::min_element(names.begin(), names.end(), [&](auto& a, auto& b) {
                return Edit_Distance(rest.front(), a) < Edit_Distance(rest.front(), b);
            });
            // More than two edits is too far for a useful guess. Swapped letters cost two, so
            // "smaple" still suggests "sample". The test against end() covers an empty list of
            // names.
            if (nearest != names.end() && Edit_Distance(rest.front(), *nearest) <= 2) {
                text += " (did you mean '" + *nearest + "'?)";
            }
            Console_Error(text);
        }
        Console_Note("'korvex --help' shows what each does");
        return EXIT_USAGE;
    }
    std::string text = e.what();
    // The first letter is lowered only when a lower-case letter follows it: "The following"
    // becomes "the following", while a message that opens with an option such as "--channel" or
    // with an all-capitals word stays as it is. The casts matter because these functions are
    // undefined for negative char values.
    if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    Console_Error(text);
    // Points to the help of the command that was recognised, as in 'korvex sample --help', or to
    // the main help when there was none.
    Console_Note("'korvex " + (given.empty() ? std::string() : given.front()->get_name() + " ") +
                 "--help' lists the options");
    return EXIT_USAGE;
}

// Every variable bound to an option is a local of this function, declared before the parse and
// alive until the handler returns. Adding a command therefore takes three steps: register it with
// its struct, pass on its unit if it has one, and dispatch it below.
int Run(int argc, char** argv) {
    CLI::App app{
        "korvex: single conversions, digital I/O and triggered acquisition with Korvex USB "
        "analogue-input units (16 channels, 14 ranges, 12-bit codes).",
        "korvex"};
    // The std::string conversion is needed because two character pointers cannot be added.
    app.footer(std::string(kMainFooter) + kExitStatusHelp);
    // Lets a command hand options it does not know to the main app. Subcommands copy this setting
    // when they are created, so it has to come before the first add_subcommand.
    app.fallthrough();
    // Exactly one command must be given; otherwise the parse throws.
    app.require_subcommand(1);

    bool simulated = false;
    std::string library;
    bool quiet = false;
    // The returned pointer is kept so that --library can exclude this flag: --sim already decides
    // which library is looked for, and giving both is a usage error.
    auto* sim_flag = app.add_flag("--sim", simulated,
                                  "Use the simulated units of libkorvex_sim instead of hardware");
    app.add_option("--library", library,
                   "Load this Korvex library file instead of looking for libkorvex")
        ->type_name("PATH")
        ->excludes(sim_flag);
    app.add_flag("-q,--quiet", quiet, "No progress display and no notes; errors still show");
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose,
                 "Trace every exchange with a unit on stderr, one line each (as KORVEX_LOG=debug)");
    // The text is produced inside a callback, so Version_Text runs only when --version is really
    // given. That happens during the parse, before Api_Load.
    app.set_version_flag("--version", [] { return Version_Text(); },
                         "Print the tool's version and its libraries' versions, then exit");
    ValueOptions values;
    app.add_option("--ranges", values.ranges_file,
                   "Range table (TOML) of the unit: its codes become volts")
        ->type_name("FILE")
        ->group("Values");
    // Kept for the excludes call on --codes, which makes the two flags refuse each other.
    auto* volts_flag = app.add_flag("--volts", values.volts,
                                    "Values in volts (the default when a range table is known)")
                           ->group("Values");
    app.add_flag("--codes", values.codes, "Values as codes 0 to 4095, even with a range table")
        ->group("Values")
        ->excludes(volts_flag);
    SimOptions sim;
    Sim_Options_Add(app, &sim);

    auto* list = app.add_subcommand(
        "list", "Print the ID of each unit present, one per line (IDs 0 to 15 are tried)");
    bool list_long = false;
    list->add_flag("-l,--long", list_long,
                   "For each unit its interface and calibration, as `info` prints them");
    list->footer(std::string(kGlobalNote) + "\nExample:\n  korvex --sim list\n\n" +
                 kExitStatusHelp);

    InfoOptions info;
    auto* info_cmd = app.add_subcommand(
        "info", "For each unit present (or --unit N): its interface, calibration source and the "
                "14 ranges' offsets and gains");
    // The limits in the description are help text with no validator behind them, so the number
    // goes to Info_Run as typed.
    info_cmd->add_option("-u,--unit", info.unit, "Only this unit ID, 0 to 15")->type_name("N");
    info_cmd->add_flag("--raw", info.raw, "Also the unit's 128-byte calibration block, in hex");
    info_cmd->footer(std::string(kGlobalNote) +
                     "\nA unit whose block has no \"CAL\" signature converts with the default\n"
                     "coefficients: info says so, with a warning on stderr.\n"
                     "\nExamples:\n  korvex --sim info\n  korvex info --unit 2 --raw\n\n" +
                     kExitStatusHelp);

    DioOptions dio;
    auto* dio_cmd = app.add_subcommand(
        "dio", "Set the 2-bit digital output port and/or read the 8-bit input port");
    // capture_default_str puts the value the struct holds at this moment into the help, so a
    // changed default in DioOptions shows up there by itself.
    dio_cmd->add_option("-u,--unit", dio.unit, "Unit ID, 0 to 15")
        ->type_name("N")
        ->capture_default_str();
    dio_cmd->add_option("--write", dio.write, "Set the output port to V, 0 to 3")->type_name("V");
    dio_cmd->add_flag("--read", dio.read,
                      "Print the input port's value (0 to 255); the default without --write");
    dio_cmd->footer(std::string(kGlobalNote) +
                    "\nThe write comes before the read; the input port is printed in decimal.\n"
                    "\nExamples:\n  korvex --sim dio --read\n  korvex dio --unit 1 --write 3\n\n" +
                    kExitStatusHelp);

    SampleOptions sample;
    auto* sample_cmd = app.add_subcommand(
        "sample", "Single conversions, printed one per line: volts (\"1.25 V\") with a range "
                  "table, else codes 0 to 4095");
    sample_cmd->add_option("-u,--unit", sample.unit, "Unit ID, 0 to 15")
        ->type_name("N")
        ->capture_default_str();
    // As a required option, a missing channel ends in the parse error path, before any library is
    // loaded.
    sample_cmd->add_option("--channel", sample.channel, "Input channel, 0 to 15")
        ->type_name("C")
        ->required();
    sample_cmd->add_option("--range", sample.range, "Input range, 0 to 13")
        ->type_name("R")
        ->capture_default_str();
    // The check lets 0 through and turns a negative count into a usage error during the parse.
    sample_cmd->add_option("--count", sample.count, "Number of conversions")
        ->type_name("K")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    // --every, the earlier spelling, still works.
    sample_cmd->add_option("--every-ms,--every", sample.every_ms,
                           "Milliseconds from one conversion to the next")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    sample_cmd->footer(std::string(kGlobalNote) +
                       "\nExamples:\n  korvex --sim sample --channel 0\n"
                       "  korvex sample --channel 5 --range 9 --count 10 --every-ms 500\n\n" +
                       kExitStatusHelp);

    AcquireOptions acquire;
    auto* acquire_cmd = app.add_subcommand(
        "acquire", "Triggered acquisition of a channel list, written as csv, bin, npy or h5");
    acquire_cmd->add_option("-u,--unit", acquire.unit, "Unit ID, 0 to 15")
        ->type_name("N")
        ->capture_default_str();
    Acquisition_Options_Add(acquire_cmd, &acquire);
    acquire_cmd->add_flag("--continuous", acquire.continuous,
                          "Keep fetching after --samples scans, until Ctrl-C");
    acquire_cmd->add_option("--duration", acquire.duration_s,
                            "Record S seconds from the trigger: exactly round(S x rate) scans "
                            "after the pretrigger history (continuous; internal clock)")
        ->type_name("S");
    acquire_cmd->add_option("--timeout", acquire.timeout_s,
                            "Give up when the trigger has not fired S seconds after the start, or "
                            "no scan has come for S seconds after it (below); exit status 9. "
                            "Default: no limit")
        ->type_name("S");
    // A name outside this set fails in the parse. Both "h5" and "hdf5" pass and are stored as
    // typed, so the code that reads acquire.format has to know both.
    acquire_cmd->add_option("-f,--format", acquire.format, "csv, bin, npy or h5 (below)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"csv", "bin", "npy", "h5", "hdf5"}));
    // The leading '!' makes this a negated flag: giving it stores false in header_comments.
    acquire_cmd->add_flag("!--no-header-comments", acquire.header_comments,
                          "CSV: leave out the metadata comment lines");
    acquire_cmd->add_option("-o,--output", acquire.output, "Output file; - for stdout")
        ->type_name("FILE")
        ->capture_default_str();
    acquire_cmd->footer(std::string(kGlobalNote) + kAcquireFooter + kExitStatusHelp);

    StreamCommands stream;
    // The commands registered here get the shared help text as an argument, since their footers
    // are not set in this function.
    Stream_Commands_Add(app, std::string(kGlobalNote) + kExitStatusHelp, &stream);
#ifdef KORVEX_WITH_SCOPE
    scope::ScopeOptions scope;
    auto* scope_cmd = scope::Scope_Command_Add(app, &scope);
    // Extends the footer that Scope_Command_Add left instead of replacing it.
    scope_cmd->footer(scope_cmd->get_footer() + kGlobalNote + "\n" + kExitStatusHelp);
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return Parse_Error_Report(app, e);
    }
    // This takes effect only after a successful parse, so --quiet does not silence the hint that
    // Parse_Error_Report prints.
    Console_Quiet_Set(quiet);
    // Follows the --sim flag and must be set before `values` is handed to a handler.
    values.simulated_table = simulated;
    // Recording takes no function table, so it returns before the load and also works where no
    // Korvex library can be loaded.
    if (stream.record->parsed()) return Record_Run(stream.record_options);
#ifdef KORVEX_WITH_SCOPE
    // A scope that connects elsewhere needs no local library either. Without scope.connect it goes
    // on to the load and Scope_Run.
    if (scope_cmd->parsed() && scope.connect) return scope::Scope_Connect_Run(scope);
#endif

    KorvexApi api;
    std::string error;
    // `library` is empty unless --library was given, in which case Api_Load tries the candidates
    // of the chosen kind.
    if (!Api_Load(simulated ? LibraryKind::Simulated : LibraryKind::Hardware, library, &api,
                  &error)) {
        Console_Error(std::string("cannot load the ") +
                      (simulated ? "simulated " : "") + "Korvex library (build it with scripts/build, "
                      "or give --library PATH); " + error);
        return EXIT_LIBRARY;
    }

    // Installed ahead of the simulator setup and the handlers, so that tracing is in place for the
    // calls they make.
    if (verbose || Trace_Wanted_By_Environment()) Trace_Log_Install(api);

    // Stays empty for commands that name no single unit, such as list, and for info without
    // --unit. Only one command can have been parsed, so at most one of these assignments takes
    // effect.
    std::optional<long long> unit;
    if (info_cmd->parsed()) unit = info.unit;
    if (dio_cmd->parsed()) unit = dio.unit;
    if (sample_cmd->parsed()) unit = sample.unit;
    if (acquire_cmd->parsed()) unit = acquire.unit;
#ifdef KORVEX_WITH_SCOPE
    if (scope_cmd->parsed()) unit = scope.acquisition.unit;
#endif
    // The simulated units must be set up before a handler looks for them. Any result other than
    // EXIT_OK ends the run with that status.
    if (int code = Sim_Setup_Apply(api, sim, unit); code != EXIT_OK) return code;

    // Judged by the library that was loaded, not by the flag: a simulator library given through
    // --library counts as simulated although --sim is absent.
    const bool simulated_units = api.sim.has_value();
    // The long form reuses Info_Run with default options, which is what makes its output match
    // that of info without arguments.
    if (list->parsed()) return list_long ? Info_Run(api, simulated_units, InfoOptions{})
                                         : List_Run(api, simulated_units);
    if (info_cmd->parsed()) return Info_Run(api, simulated_units, info);
    if (dio_cmd->parsed()) return Dio_Run(api, simulated_units, dio);
    if (sample_cmd->parsed()) return Sample_Run(api, simulated_units, values, sample);
    if (stream.publish->parsed()) {
        return Publish_Run(api, simulated_units, values, stream.publish_options);
    }
#ifdef KORVEX_WITH_SCOPE
    if (scope_cmd->parsed()) return scope::Scope_Run(api, simulated_units, values, scope);
#endif
    // The last case needs no test: the parse insisted on a command, and the ones checked above
    // have returned.
    return Acquire_Run(api, simulated_units, values, acquire);
}

}  // namespace
}  // namespace korvex::tool

// The last barrier for exceptions. CLI11 throws on a duplicate option name while options are still
// being added, for example, which is outside the try block in Run and so ends here. The message
// goes straight to stderr and the status is EXIT_UNEXPECTED.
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
