// SPDX-License-Identifier: MIT
// The acquire command: a triggered acquisition written to a file or stdout
// (AcquisitionRun follows it; acquisition_run.cpp says how the fetches decide
// what the output holds).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "acquire_output.h"
#include "acquisition_options.h"
#include "acquisition_request.h"
#include "acquisition_run.h"
#include "acquisition_settings.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "group_acquire.h"
#include "interrupt.h"
#include "output_file.h"
#include "quantity.h"
#include "recording_metadata.h"
#include "recording_recovery.h"
#include "recording_setup.h"
#include "run_console.h"
#include "sample_writer.h"
#include "trigger_modes.h"
#include "unit_identity.h"
#include "unit_option.h"
#include "unit_session.h"
#include "writer_thread.h"

namespace korvex::tool {
namespace {

// The help's text before and after the trigger modes (trigger_modes.h).
constexpr const char* ACQUIRE_FOOTER_HEAD =
    "\nThe acquisition waits for the trigger, then keeps --pretrigger scans from\n"
    "before it: the triggering scan is scan P of the output (the closing note\n"
    "on stderr names it). A normal run ends after --samples scans; --duration S\n"
    "writes P + round(S x rate) scans, the triggering scan the first of the\n"
    "round(S x rate); --continuous goes on fetching until Ctrl-C. With either,\n"
    "--samples is the ring length per position.\n"
    "\n"
    "The unit's interval is whole microseconds: --rate 7000 becomes 143 us,\n"
    "6993.0 Hz (a note says so; --exact-rate refuses it instead).\n"
    "\n";
// The statuses 130, 8 and 7 and the once-a-second promise are written out by hand here, so a
// change to the behaviour or to exit_codes.h has to be carried into this text too.
constexpr const char* ACQUIRE_FOOTER_TAIL =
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
    "place, without FILE.partial. The file is on disk at least once a second: a\n"
    "run killed outright, or stopped by a full disk (exit status 8), leaves\n"
    "FILE.partial with every scan written, which korvex recover makes into FILE.\n"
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
    "  korvex --sim acquire -c 0:0,3:7 --rate 1k --samples 500 --output run.csv\n"
    "  korvex --sim --sim-signal 0:sine:4:20 acquire -c 0:0 --rate 5000 \\\n"
    "         --trigger rising --level 2500 --pretrigger 100 -o edge.npy\n"
    "  korvex acquire -u 2 -c 0:0,1:0 --interval-us 100 --duration 10 -o long.h5\n"
    "  korvex acquire -c 0:0 --trigger external --timeout 30 -o shot.npy\n"
    "  korvex --sim acquire -c 6:2 --rate 10kHz --trigger rising --level 0.5V \\\n"
    "         --trigger-position 0 --duration 2s -o edge.h5\n"
    "\n"
    "Several units as one (-u 0,1,2): every unit's external clock input on one\n"
    "clock and its trigger input on one trigger line (--clock external --trigger\n"
    "external; the units' own clocks drift apart, so they are refused). Every\n"
    "unit is started before the clock may run; row r of the file is the same\n"
    "clock edge on every unit, the triggering scan row P of all. The positions\n"
    "are unit 0's, then unit 1's ..., named u0.ch4_r0 ...; the metadata's units\n"
    "key names each unit, its calibration and its ranges. A unit that overflows\n"
    "or is lost ends the run: the rows before it are written, none after, the\n"
    "unit is named and the exit status is 7.\n"
    "  korvex --sim --sim-units 0,1,2 --sim-line --sim-clock-rate 2000 \\\n"
    "         --sim-trigger-pulse 50 acquire -u 0,1,2 -c 0:0,1:0 --clock external \\\n"
    "         --trigger external --pretrigger 10 --samples 1000 -o group.h5\n\n";

// Says the fault and hands back the code, so that a check can end with a single return.
int Usage(const std::string& text) {
    Console_Error(text);
    return EXIT_USAGE;
}

// "interrupted" (Ctrl-C) or "stopped by SIGTERM", for the closing note.
std::string Stop_Cause() {
    // Asks for the signal when the note is made, so it fits only a run that a signal did stop:
    // anything but SIGTERM reads as "interrupted".
    return Interrupt_Signal() == SIGTERM ? "stopped by SIGTERM" : "interrupted";
}

// %g drops trailing zeros and keeps six significant digits: 30.0 becomes "30" and 2.5 stays "2.5".
std::string Seconds_Text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

}  // namespace

int Format_Choose(const AcquireOptions& options, SampleFormat* format) {
    // The optional carries the fault's text, so a value here means that no format was chosen.
    if (auto fault = Sample_Format_Choose(options.format.value_or(""), options.output, format)) {
        return Usage(*fault);
    }
    // HDF5 is refused on stdout even when that is redirected, since its writer creates the file
    // itself and needs a name to create.
    if (*format == SampleFormat::Hdf5 && options.output == "-") {
        return Usage("an HDF5 file cannot go to stdout: give --output FILE.h5");
    }
    // Stream 1 is stdout. npy and bin may go into a pipe or a redirected file, and csv is text, so
    // it may go to the terminal as well.
    if (*format != SampleFormat::Csv && options.output == "-" && Stream_Is_Terminal(1)) {
        return Usage(
            "binary samples would go to the terminal: give --output FILE or redirect stdout");
    }
    return EXIT_OK;
}

// An HDF5 file is only reserved: its writer creates it.
int Output_Open(const AcquireOptions& options, SampleFormat format, OutputFile* output) {
    std::string error;
    // Both arms are negated, so the branch is taken when whichever call applies fails. The flag
    // given to Open is false for csv and true for npy and bin; HDF5 never gets that far.
    if (format == SampleFormat::Hdf5
            ? !output->Reserve(options.output, &error)
            : !output->Open(options.output, format != SampleFormat::Csv, &error)) {
        Console_Error(error);
        return EXIT_OUTPUT;
    }
    return EXIT_OK;
}

namespace {

// The scans the output takes: --samples for a normal run, P + round(S x
// rate) for --duration S, no limit for --continuous.
std::optional<int64_t> Run_Limit(const AcquireOptions& options, const AcquisitionRequest& request,
                                 const SamplingSettings& settings) {
    // Tested before --continuous, so a duration sets the limit even when both are given. With
    // --pretrigger 100, 10 s at 10 kHz gives 100 + 100000 = 100100 scans.
    if (options.duration_s) return Duration_Scans(options, request);
    // No value means no limit: such a run ends by a stop, a timeout or a failure, not by a count.
    if (options.continuous) return std::nullopt;
    return settings.sample_count;
}

// Begins the output, follows the run and stops the unit.
Ending Run_Follow(AcquisitionRun* run, SampleWriter* writer, const OutputFile& output) {
    // The unit is already running when this is called, so every path goes through Finish, also the
    // one where the output could not begin and Run is never called.
    if (writer->Begin()) return run->Finish(run->Run());
    if (!output.Reader_Gone()) Console_Error(writer->Error());
    // A reader that has closed the pipe is kept apart from a real write failure: Output_End turns
    // the first into EXIT_OK without a word and the second into EXIT_OUTPUT.
    return run->Finish(output.Reader_Gone() ? Ending::ReaderGone : Ending::OutputFailed);
}

}  // namespace

// A returned code ends the command there, with no closing note; nullopt lets Acquire_Run go on to
// Summary_Say and Exit_Code. Endings other than OutputFailed and ReaderGone take the full path, so
// a run that timed out or lost its unit still has its scans completed and committed.
std::optional<int> Output_End(const RunTally& run, Ending ending, SampleFormat format,
                              std::unique_ptr<SampleWriter>* writer, OutputFile* output,
                              recording::RecordingMetadata* metadata) {
    if (ending == Ending::OutputFailed) {
        // What reached the disk stays, said on stderr where.
        metadata->overflow = run.overflowed;
        // The writer is still alive here because its Error() gives the reason and Recording_Keep
        // takes both the writer and the output.
        Recording_Keep(writer->get(), output, (*writer)->Error());
        return EXIT_OUTPUT;
    }
    if (ending == Ending::ReaderGone) {
        // The writer was made on this output, so it goes first and the output is discarded after
        // it. This is why the function takes the unique_ptr by pointer.
        writer->reset();
        output->Discard();
        // A reader that closed the pipe has all it wanted, as with any shell
        // tool: nothing to say, and no failure.
        return EXIT_OK;
    }
    // These final values have to be in place before End, which writes the keys that are known only
    // once the run is over.
    metadata->scans = run.fetched;
    metadata->overflow = run.overflowed;
    metadata->interrupted = ending == Ending::Interrupted;
    // A negative index means that no trigger was seen; the key is then left as it was rather than
    // set to -1.
    if (run.trigger_index >= 0) metadata->trigger_index = run.trigger_index;
    std::string error;
    // The order matters: End completes the content, and only then may Commit give the file its
    // final name. When End fails, Commit is not called.
    if (!(*writer)->End() || !output->Commit(&error)) {
        // A closed pipe may show itself only in these last writes, so it is asked about again here
        // and is still no failure.
        if (output->Reader_Gone()) return EXIT_OK;
        // An empty error means that End failed, as Commit was then never called to fill it in; the
        // writer has the reason.
        if (error.empty()) error = (*writer)->Error();
        Console_Error(error);
        Recording_Keep(writer->get(), output, error);
        return EXIT_OUTPUT;
    }
    // A sidecar goes beside a file; a stream, a device or a pipe has none.
    if ((format == SampleFormat::Npy || format == SampleFormat::Bin) && !output->To_Stdout() &&
        !output->In_Place() && !Sidecar_Write(output->Target_Path(), *metadata, &error)) {
        // The data file is already committed at this point, so a failure here costs only the JSON
        // beside it, though the exit status still tells of it.
        Console_Error(error);
        return EXIT_OUTPUT;
    }
    return std::nullopt;
}

namespace {

// The closing note: what was written, where the triggering scan is, and why
// the run ended where it did not complete (a timeout as an error).
void Summary_Say(const AcquisitionRun& run, Ending ending, const SamplingSettings& settings,
                 const OutputFile& output) {
    std::string summary = "wrote " + std::to_string(run.Fetched()) + " scans of " +
                          std::to_string(settings.channel_count) +
                          (settings.channel_count == 1 ? " position" : " positions") + " to " +
                          output.Display_Name();
    // Trigger_Index() is negative until a triggering scan has been found; 0 is a valid index, as
    // with --pretrigger 0.
    const bool triggered = run.Trigger_Index() >= 0;
    // Before the trigger, what the run was waiting for is known only now,
    // from whether the rings held any scan.
    const std::string awaited = run.Fetched() > 0 ? "the trigger"
                                : settings.clock_source == CLOCK_EXTERNAL
                                    ? "the external clock's first scan"
                                    : "the unit's first scan";
    // The summary is built from the inside out: the count first, then the trigger, then the cause
    // in front, as in "interrupted: wrote 600 scans of 2 positions to run.csv; the triggering scan
    // is scan 100".
    if (triggered) {
        summary += "; the triggering scan is scan " + std::to_string(run.Trigger_Index());
        if (ending == Ending::Interrupted) summary = Stop_Cause() + ": " + summary;
        if (ending == Ending::TimedOut) {
            // Scans are numbered from 0, so after 600 fetched scans the last one named is scan
            // 599.
            Console_Error("timed out: no scan came for " + Seconds_Text(run.Wait_Limit_S()) +
                          " s (--timeout) after scan " + std::to_string(run.Fetched() - 1));
        }
    } else {
        // Without a trigger no row is marked, so the note says which scans these are. With none
        // fetched there is nothing to explain.
        if (run.Fetched() > 0) summary += " (the newest before the stop, none marked)";
        if (ending == Ending::Interrupted) {
            summary = Stop_Cause() + " while waiting for " + awaited + ": " + summary;
        } else if (ending == Ending::TimedOut) {
            // The timeout goes out as an error of its own; the plain summary still follows below
            // as a note.
            Console_Error("timed out: " + Seconds_Text(run.Wait_Limit_S()) +
                          " s (--timeout) passed while waiting for " + awaited);
        } else {
            // Left for the endings that are neither a stop nor a timeout, such as a unit that
            // failed or a run that ended early before its trigger.
            summary = "the acquisition ended while waiting for " + awaited + ": " + summary;
        }
    }
    Console_Note(summary);
}

// Lost scans are told over the stop that ended the run (a continuous run
// stopped by Ctrl-C that overflowed exits 7), as publish and record tell them.
int Exit_Code(const AcquisitionRun& run, Ending ending) {
    // OutputFailed and ReaderGone do not arrive here, as Output_End has already returned a code
    // for them. A timeout and a failed unit are told before an overflow; an interruption and a
    // normal end fall through to the checks below.
    switch (ending) {
        case Ending::TimedOut: return EXIT_TIMEOUT;
        case Ending::UnitFailed: return EXIT_UNIT_FAILED;
        case Ending::EndedEarly:
            Console_Warning("the acquisition ended before the tool stopped it: the rings "
                            "(--samples) filled before they were fetched, or the unit stopped "
                            "delivering scans");
            return EXIT_DATA_INCOMPLETE;
        default: break;
    }
    if (run.Overflowed()) return EXIT_DATA_INCOMPLETE;
    // The code depends on the signal; for Ctrl-C it is the 130 that the help promises.
    return ending == Ending::Interrupted ? Interrupt_Exit_Code() : EXIT_OK;
}

}  // namespace

// The steps run from cheap to costly: the command line is judged first, then the output is opened,
// then the unit, and only then does anything start. A step that fails returns its own exit code,
// having said why, so a mistyped option never touches the unit or the output file.
int Acquire_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
                const AcquireOptions& options, const std::function<void()>& started) {
    RangeChoice choice;
    // The table is chosen before the request is built, because a trigger level given in volts is
    // turned into a code through it.
    if (int code = Range_Choice_Make(values, options.unit, &choice); code != EXIT_OK) {
        return code;
    }
    AcquisitionRequest request;
    if (int code = Request_Build(options, choice, &request); code != EXIT_OK) return code;
    SampleFormat format = SampleFormat::Csv;
    if (int code = Format_Choose(options, &format); code != EXIT_OK) return code;
    OutputFile output;
    // Opened ahead of the unit, so that a path that cannot be written ends the command before any
    // hardware is involved.
    if (int code = Output_Open(options, format, &output); code != EXIT_OK) return code;

    UnitSession unit(api, options.unit, simulated);
    if (int code = unit.Open(); code != EXIT_OK) return code;

    // Made once the unit is open, since the identity filled in next is read through the library by
    // unit ID. The same object is changed again in Output_End, when the run's results are known.
    recording::RecordingMetadata metadata = Recording_Metadata_Make(request, choice, format);
    Unit_Identity_Fill(api, unit.Id(), &metadata);
    const RecordingLayout layout = Recording_Layout_Make(request, choice, options.header_comments);

    // Begun before the unit starts, so that a stop during the start is already there for the run
    // to see when it polls Interrupt_Signal.
    Interrupt_Watch_Begin();
    const SamplingSettings settings = Settings_Record(request);
    // Taken right before the start call, so it is the time the unit was started, not the time of
    // the trigger.
    metadata.start_time_utc = recording::Utc_Time_Text(std::chrono::system_clock::now());
    if (int code = Acquisition_Start(api, unit.Id(), request, settings); code != EXIT_OK) {
        return code;
    }
    // The callback is empty by default, and calling an empty std::function throws. It comes after
    // a successful start because the simulated line's clock begins with it.
    if (started) started();

    // The writer gets pointers to output and metadata. Both are declared above it and so outlive
    // it, on early returns too; keep that order.
    std::unique_ptr<SampleWriter> writer = Writer_Thread_Make(format, &output, layout, &metadata);
    RunConsole console(options, &output);
    // The run polls the lambda to learn of a stop, so it depends on no signal handling of its own.
    // Writer, output and console are lent to it and stay owned here.
    AcquisitionRun run(api, unit.Id(), options, settings, Run_Limit(options, request, settings),
                       writer.get(), &output, &console, [] { return Interrupt_Signal() != 0; });
    const Ending ending = Run_Follow(&run, writer.get(), output);
    // The progress line is cleared before anything else is said, so that errors and the closing
    // note start on a clean line.
    Console_Progress_Clear();
    // Done for every ending, ahead of Output_End, which may return early.
    api.Memory_Clear(unit.Id());

    const RunTally tally{run.Fetched(), run.Overflowed(), run.Trigger_Index()};
    // A fault in the output outranks how the run ended: a run that timed out and then could not be
    // committed exits with EXIT_OUTPUT.
    if (auto code = Output_End(tally, ending, format, &writer, &output, &metadata)) return *code;
    Summary_Say(run, ending, settings, output);
    return Exit_Code(run, ending);
}

namespace {

// Keeps the unit list as text in units_ and parses it on demand through Units(). One ID goes to
// Acquire_Run and several go to Group_Acquire_Run, with the same options_ for both.
class AcquireCommand final : public UnitCommand<AcquireOptions> {
public:
    CLI::App* Add(CLI::App& app, const CommandHelp& help) override {
        CLI::App* command = app.add_subcommand(
            "acquire", "Triggered acquisition of a channel list, written as csv, bin, npy or h5");
        command
            ->add_option("-u,--unit", units_,
                         "Unit ID, 0 to 15; several, as 0,1,2, for one acquisition of units "
                         "on a shared external clock and trigger (below)")
            ->type_name("ID[,ID...]")
            ->capture_default_str()
            ->check([](const std::string& text) {
                // Parsed here only to refuse a bad list while the command line is read; the result
                // is dropped. For CLI11 an empty string means the value is accepted, and other
                // text is the fault shown.
                std::vector<long long> units;
                return Unit_List_Parse(text, &units)
                           ? std::string()
                           : std::string("expected unit IDs 0 to 15, each once, as 0,1,2");
            });
        Acquisition_Options_Add(command, &options_);
        command->add_flag("--continuous", options_.continuous,
                          "Keep fetching after --samples scans, until Ctrl-C");
        // transform, unlike check, may replace the text before it is converted, which lets a value
        // with a unit, such as 2s, end up in a double.
        command
            ->add_option("--duration", options_.duration_s,
                         "Record S seconds from the trigger: exactly round(S x rate) scans "
                         "after the pretrigger history (continuous; internal clock)")
            ->type_name("S")
            ->transform(Quantity_Check(QuantityUnit::SECONDS));
        command
            ->add_option("--timeout", options_.timeout_s,
                         "Give up when the trigger has not fired S seconds after the start, "
                         "or no scan has come for S seconds after it (below); exit status 9. "
                         "Default: no limit")
            ->type_name("S")
            ->transform(Quantity_Check(QuantityUnit::SECONDS));
        command->add_option("-f,--format", options_.format, "csv, bin, npy or h5 (below)")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"csv", "bin", "npy", "h5", "hdf5"}));
        // The leading ! makes the flag a negative one: giving it stores false in header_comments.
        command->add_flag("!--no-header-comments", options_.header_comments,
                          "CSV: leave out the metadata comment lines");
        command->add_option("-o,--output", options_.output, "Output file; - for stdout")
            ->type_name("FILE")
            ->capture_default_str();
        // The trigger modes' text is set between the two halves from trigger_modes.h, so a change
        // to the modes' help is made there and not in this file.
        command->footer(help.global_note + ACQUIRE_FOOTER_HEAD + Trigger_Modes_Help() +
                        ACQUIRE_FOOTER_TAIL + help.exit_statuses);
        return command;
    }

    // One unit: the simulated-unit options shape it alone; a group: all.
    std::optional<long long> Unit() const override {
        // "2" gives 2, while "0,1,2" gives nothing, as a group has no single unit to name.
        const std::vector<long long> units = Units();
        if (units.size() != 1) return std::nullopt;
        return units.front();
    }

    int Run(const CommandContext& context) override {
        const std::vector<long long> units = Units();
        // A group takes its IDs from the list argument; options_.unit is not set on this path.
        if (units.size() > 1) {
            return Group_Acquire_Run(*context.api, context.simulated, *context.values, options_,
                                     units, context.group_started);
        }
        // The option is bound to units_, not to options_.unit, so the ID has to be copied over
        // before the run. The fallback to 0 covers a list that does not parse, which the option's
        // check already refuses.
        options_.unit = units.empty() ? 0 : units.front();
        return Acquire_Run(*context.api, context.simulated, *context.values, options_,
                           context.group_started);
    }

private:
    std::vector<long long> Units() const {
        std::vector<long long> units;
        // Unit_List_Parse leaves the IDs it read before a fault, so they are cleared: callers see
        // a whole list or an empty one, never part of one.
        if (!Unit_List_Parse(units_, &units)) units.clear();
        return units;
    }

    // Text rather than numbers, so that the default shown in the help has the same form as what a
    // user types.
    std::string units_ = "0";
};

}  // namespace

// The class is local to this file, so this is how the rest of the tool gets one; the caller owns
// it.
std::unique_ptr<Command> Acquire_Command_Make() { return std::make_unique<AcquireCommand>(); }

}  // namespace korvex::tool
