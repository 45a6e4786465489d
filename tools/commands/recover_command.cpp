// SPDX-License-Identifier: MIT
// The recover command: a recording whose recorder was killed, or whose disk
// filled (FILE.partial), made into the file it would have become
// (recording_recovery.h says how for each format).
#include <filesystem>
#include <string>
#include <system_error>

#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "recording_recovery.h"

namespace korvex::tool {
namespace {

// Turns the .partial file of an unfinished recording into the finished one. Recover_Run finds the
// partial file from either spelling of its name, settles the target, and refuses a target that
// exists before Recording_Recover is called. That function does the work on the contents and fills
// the RecoveredRecording from which Summary makes the closing note. No Korvex library or unit
// takes part.
constexpr const char* PARTIAL_SUFFIX = ".partial";

constexpr const char* RECOVER_FOOTER =
    "\nacquire and record write FILE.partial and rename it to FILE when the\n"
    "recording ends. Killed before that (SIGKILL, a crash, a power cut) or\n"
    "stopped by a full disk, they leave FILE.partial with every scan put on\n"
    "disk, which they do at least once a second. recover keeps the whole rows\n"
    "(a torn last one is cut), completes the metadata (interrupted, with\n"
    "interrupted_by why; scans the rows kept) and renames it to FILE, or to\n"
    "--output. An npy or bin file's FILE.partial.json becomes FILE.json; an h5\n"
    "file is copied up to its last chunk that reads back whole.\n"
    "\n"
    "Example:\n"
    "  korvex recover run.h5.partial\n\n";

// FILE.partial for FILE or FILE.partial; empty when there is none.
std::filesystem::path Partial_Of(const std::string& file) {
    // With an error_code std::filesystem::exists does not throw; a path that cannot be examined
    // counts as not there.
    std::error_code ec;
    std::filesystem::path given(file);
    // A name that already ends in .partial is tried as it stands. If no such file exists, the
    // search goes on with the suffix added once more.
    if (given.extension() == PARTIAL_SUFFIX && std::filesystem::exists(given, ec)) return given;
    std::filesystem::path partial = given;
    // Appends to the name itself: run.h5 becomes run.h5.partial. The / operator would make it a
    // file inside run.h5, and replace_extension would lose the .h5.
    partial += PARTIAL_SUFFIX;
    if (std::filesystem::exists(partial, ec)) return partial;
    return {};
}

// Mentions a cut row or absent metadata only when there was one, so a plain recovery gives just
// the count and the two names.
std::string Summary(const std::filesystem::path& partial, const std::filesystem::path& target,
                    const RecoveredRecording& result) {
    std::string text = "recovered " + std::to_string(result.scans) + " scans from " +
                       partial.string() + " to " + target.string();
    if (result.bytes_dropped > 0) {
        text += "; a torn last row of " + std::to_string(result.bytes_dropped) + " bytes was cut";
    }
    if (!result.has_metadata) text += "; the file has no metadata to complete";
    return text;
}

}  // namespace

int Recover_Run(const RecoverOptions& options) {
    const std::filesystem::path partial = Partial_Of(options.file);
    if (partial.empty()) {
        Console_Error(
            "no " + options.file +
            (options.file.ends_with(PARTIAL_SUFFIX) ? "" : " or " + options.file + PARTIAL_SUFFIX) +
            ": recover takes the FILE.partial a recording was "
            "written to");
        return EXIT_USAGE;
    }
    std::filesystem::path target = options.output;
    // stem() drops only the last extension, so data/run.h5.partial gives data/run.h5, next to the
    // partial file. This is also what leaves the format's own extension on the target.
    if (target.empty()) target = partial.parent_path() / partial.stem();
    std::error_code ec;
    // Must come before Recording_Recover, so that a finished recording of the same name is not put
    // at risk. It holds for --output as well as for the default name.
    if (std::filesystem::exists(target, ec)) {
        Console_Error(target.string() + " exists: give --output FILE for the recovered recording, "
                                        "or move it away");
        return EXIT_OUTPUT;
    }
    RecoveredRecording result;
    std::string error;
    if (!Recording_Recover(partial, target, &result, &error)) {
        Console_Error("cannot recover " + partial.string() + ": " + error);
        return EXIT_OUTPUT;
    }
    // Sent as a note, so --quiet hides it and the exit code alone tells of success.
    Console_Note(Summary(partial, target, result));
    return EXIT_OK;
}

namespace {

class RecoverCommand final : public Command {
public:
    CLI::App* Add(CLI::App& app, const CommandHelp& help) override {
        CLI::App* command = app.add_subcommand(
            "recover", "Make FILE.partial, left by a recorder that was killed, into FILE");
        command->add_option("file", options_.file, "The unfinished recording, FILE.partial")
            ->type_name("FILE.partial")
            ->required();
        command
            ->add_option("-o,--output", options_.output,
                         "Where the recovered recording goes (default: FILE)")
            ->type_name("FILE");
        // Leaves out help.global_note, unlike the commands that talk to a unit: the library and
        // value options have no effect here.
        command->footer(RECOVER_FOOTER + help.exit_statuses);
        return command;
    }

    // Lets a recording be recovered on a machine without the Korvex library. Run accordingly
    // ignores its context.
    bool Needs_Library() const override { return false; }

    int Run(const CommandContext&) override { return Recover_Run(options_); }

private:
    RecoverOptions options_;
};

}  // namespace

std::unique_ptr<Command> Recover_Command_Make() { return std::make_unique<RecoverCommand>(); }

}  // namespace korvex::tool
