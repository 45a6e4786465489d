// SPDX-License-Identifier: MIT
// acquire with several units: one file of aligned rows (group_run.h says how
// they are aligned), the metadata naming each unit, its calibration and its
// ranges.
#include "group_acquire.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "acquire_output.h"
#include "acquisition_request.h"
#include "console.h"
#include "exit_codes.h"
#include "group_recording.h"
#include "group_run.h"
#include "interrupt.h"
#include "recording_setup.h"
#include "unit_identity.h"
#include "unit_session.h"

namespace korvex::tool {
namespace {

// Records several units as one acquisition into a single output. Each unit ID becomes a Member,
// built and checked before the output or any unit is opened, and the members' records are then
// merged into one metadata and one layout. The order of the IDs given runs through members,
// sessions, ids, records and requests, so an index means the same unit in all of them. Once the
// group has started, GroupRun works with the writer until some Ending, and that ending and the
// run's tally settle how the output is closed, what is said and the exit code.
int Usage(const std::string& text) {
    Console_Error(text);
    return EXIT_USAGE;
}

// What is worked out for one unit: its range choice, the request built from that choice, and the
// record that Group_Recording_Make merges with the others.
struct Member {
    RangeChoice choice;
    AcquisitionRequest request;
    GroupMember record;
};

// Fills members in the order of units and stops at the first one refused, with its exit code. The
// members made until then stay in the vector, so the caller must not use it after a failure.
int Members_Make(const ValueOptions& values, const AcquireOptions& options,
                 const std::vector<long long>& units, SampleFormat format,
                 std::vector<Member>* members) {
    for (const long long id : units) {
        Member member;
        member.record.id = id;
        if (int code = Range_Choice_Make(values, id, &member.choice); code != EXIT_OK) return code;
        if (int code = Request_Build(options, member.choice, &member.request); code != EXIT_OK)
            return code;
        if (auto refusal = Group_Refusal(options, member.request)) return Usage(*refusal);
        // The record is filled from the finished request and choice, so these lines must stay
        // after Request_Build and before the move into the vector.
        member.record.table = member.choice.table.has_value();
        member.record.metadata = Recording_Metadata_Make(member.request, member.choice, format);
        member.record.layout =
            Recording_Layout_Make(member.request, member.choice, options.header_comments);
        members->push_back(std::move(member));
    }
    return EXIT_OK;
}

// An ending named in the switch settles the code by itself; run.Overflowed() is asked only for the
// others. An interruption gives 128 plus the signal's number: 130 for SIGINT (2), 143 for SIGTERM
// (15).
int Exit_Code(const GroupRun& run, Ending ending) {
    switch (ending) {
        case Ending::Interrupted: return 128 + Interrupt_Signal();
        case Ending::TimedOut: return EXIT_TIMEOUT;
        case Ending::UnitFailed: return EXIT_UNIT_FAILED;
        case Ending::EndedEarly: return EXIT_DATA_INCOMPLETE;
        default: break;
    }
    return run.Overflowed() ? EXIT_DATA_INCOMPLETE : EXIT_OK;
}

void Summary_Say(const GroupRun& run, Ending ending, std::size_t members,
                 const SamplingSettings& settings, const OutputFile& output) {
    if (!run.Fault().empty()) Console_Error(run.Fault());
    std::string summary = "wrote " + std::to_string(run.Fetched()) + " rows of " +
                          std::to_string(members) + " units, " +
                          std::to_string(settings.channel_count) +
                          (settings.channel_count == 1 ? " position" : " positions") +
                          " each, to " + output.Display_Name();
    // A negative index means that no triggering scan is known; 0 is a real row. The prefixes below
    // are put in front one after another, so an interrupted wait reads "interrupted: ended waiting
    // for every unit's trigger: wrote ...".
    if (run.Trigger_Index() >= 0) {
        summary += "; the triggering scan is row " + std::to_string(run.Trigger_Index());
    } else if (ending == Ending::TimedOut) {
        summary = "timed out (--timeout) waiting for every unit's trigger: " + summary;
    } else {
        summary = "ended waiting for every unit's trigger: " + summary;
    }
    if (ending == Ending::Interrupted) summary = "interrupted: " + summary;
    Console_Note(summary);
}

}  // namespace

int Group_Acquire_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
                      const AcquireOptions& options, const std::vector<long long>& units,
                      const std::function<void()>& started) {
    SampleFormat format = SampleFormat::Csv;
    if (int code = Format_Choose(options, &format); code != EXIT_OK) return code;
    std::vector<Member> members;
    if (int code = Members_Make(values, options, units, format, &members); code != EXIT_OK)
        return code;
    // Opened only after every member has been accepted, so a refused command line never gets as
    // far as the output.
    OutputFile output;
    if (int code = Output_Open(options, format, &output); code != EXIT_OK) return code;

    // Held by pointer so that a UnitSession keeps its address while the vector grows. The sessions
    // live until this function returns, by whichever path.
    std::vector<std::unique_ptr<UnitSession>> sessions;
    std::vector<int16_t> ids;
    for (Member& member : members) {
        sessions.push_back(std::make_unique<UnitSession>(api, member.record.id, simulated));
        if (int code = sessions.back()->Open(); code != EXIT_OK) return code;
        ids.push_back(sessions.back()->Id());
        // Needs the unit open, and must come before the records are copied below, or the merged
        // metadata would lack the identity.
        Unit_Identity_Fill(api, ids.back(), &member.record.metadata);
    }
    recording::RecordingMetadata metadata;
    RecordingLayout layout;
    std::vector<GroupMember> records;
    for (const Member& member : members) records.push_back(member.record);
    Group_Recording_Make(records, format, &metadata, &layout);

    Interrupt_Watch_Begin();
    // The first member's settings stand for the whole group: all requests are built from the same
    // options and differ only through each unit's range choice.
    const SamplingSettings settings = Settings_Record(members.front().request);
    metadata.start_time_utc = recording::Utc_Time_Text(std::chrono::system_clock::now());
    std::vector<AcquisitionRequest> requests;
    for (const Member& member : members) requests.push_back(member.request);
    if (int code = Group_Start(api, ids, requests, started); code != EXIT_OK) return code;

    // The writer gets pointers to output and metadata. Both are declared before it, so they are
    // destroyed after it; keep that order.
    std::unique_ptr<SampleWriter> writer = Sample_Writer_Make(format, &output, layout, &metadata);
    // No value means no limit on the rows, as --continuous asks.
    const std::optional<int64_t> limit =
        options.continuous ? std::nullopt : std::optional<int64_t>(settings.sample_count);
    GroupRun run(api, ids, options, settings, limit, writer.get(), &output,
                 [] { return Interrupt_Signal() != 0; });
    // Stands if Begin fails, in which case Run is never called but Finish still is. A reader that
    // has gone away is not reported as an error.
    Ending ending = Ending::OutputFailed;
    if (writer->Begin()) ending = run.Run();
    else if (!output.Reader_Gone()) Console_Error(writer->Error());
    // Called on both paths, and its result replaces the ending; the lines below must use this one.
    ending = run.Finish(ending);
    for (const int16_t id : ids) api.Memory_Clear(id);

    const RunTally tally{run.Fetched(), run.Overflowed(), run.Trigger_Index()};
    // A value here means that closing the output has already settled the exit code. Summary_Say is
    // then skipped, so the run's fault is told here instead, except when the output itself failed.
    if (auto code = Output_End(tally, ending, format, &writer, &output, &metadata)) {
        if (!run.Fault().empty() && ending != Ending::OutputFailed) Console_Error(run.Fault());
        return *code;
    }
    Summary_Say(run, ending, members.size(), settings, output);
    return Exit_Code(run, ending);
}

}  // namespace korvex::tool
