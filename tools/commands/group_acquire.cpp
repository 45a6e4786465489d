// SPDX-License-Identifier: MIT
// acquire with several units: one file of aligned rows (group_run.h says how
// they are aligned), the metadata naming each unit, its calibration and its
// ranges.
#include "group_acquire.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "acquire_output.h"
#include "acquisition_request.h"
#include "console.h"
#include "exit_codes.h"
#include "group_run.h"
#include "interrupt.h"
#include "recording_setup.h"
#include "unit_identity.h"
#include "unit_session.h"

namespace korvex::tool {
namespace {

int Usage(const std::string& text) {
    Console_Error(text);
    return EXIT_USAGE;
}

// Why a group cannot run with these options, if it cannot.
std::optional<std::string> Group_Refusal(const AcquireOptions& options,
                                         const AcquisitionRequest& request) {
    if (request.clock_source != CLOCK_EXTERNAL) {
        // Each unit's own clock drifts from the others' (crystals differ by
        // parts per million), so row r would not be the same instant on
        // every unit, and nothing in the data would show by how much.
        return std::string("-u with several units needs one external clock wired to every unit "
                           "(--clock external): the units' own clocks drift apart, so their rows "
                           "would not line up");
    }
    if (request.trigger_mode != TRIGGER_EXTERNAL && request.trigger_mode != TRIGGER_EXTERNAL_ALT) {
        return std::string(
            "-u with several units needs the trigger line wired to every unit (--trigger "
            "external or external-alt): any other trigger fires on a different scan of each "
            "unit");
    }
    if (options.duration_s) return std::string("--duration needs the internal clock");
    return std::nullopt;
}

struct Member {
    long long id = 0;
    RangeChoice choice;
    AcquisitionRequest request;
    recording::RecordingMetadata metadata;
    RecordingLayout layout;
};

std::string Position_Name(long long unit, const recording::PositionMetadata& p) {
    return "u" + std::to_string(unit) + ".ch" + std::to_string(p.channel);
}

// The "units" key: each member's identity, calibration and positions.
recording::JsonText Units_Json(const std::vector<Member>& members) {
    using recording::Json_Text;
    using recording::MetadataValue;
    std::string text = "[";
    for (std::size_t m = 0; m < members.size(); ++m) {
        const recording::RecordingMetadata& md = members[m].metadata;
        std::vector<std::string> names;
        std::vector<int64_t> channels, ranges;
        std::vector<std::string> range_names;
        for (const auto& p : md.positions) {
            names.push_back(Position_Name(members[m].id, p));
            channels.push_back(p.channel);
            ranges.push_back(p.range);
            if (p.range_name) range_names.push_back(*p.range_name);
        }
        const MetadataValue null{};
        const auto optional_text = [&](const std::optional<std::string>& v) {
            return v ? Json_Text(*v) : Json_Text(null);
        };
        text += m == 0 ? "{" : ", {";
        text += "\"unit_id\": " + Json_Text(int64_t{members[m].id});
        text += ", \"interface_name\": " + optional_text(md.interface_name);
        text += ", \"calibration_source\": " + optional_text(md.calibration_source);
        text +=
            ", \"calibration_offsets\": " +
            (md.calibration_offsets.empty() ? Json_Text(null) : Json_Text(md.calibration_offsets));
        text += ", \"calibration_gains\": " +
                (md.calibration_gains.empty() ? Json_Text(null) : Json_Text(md.calibration_gains));
        text += ", \"positions\": " + Json_Text(names);
        text += ", \"channels\": " + Json_Text(channels);
        text += ", \"ranges\": " + Json_Text(ranges);
        text +=
            ", \"range_names\": " +
            (range_names.size() == md.positions.size() ? Json_Text(range_names) : Json_Text(null));
        text += "}";
    }
    return recording::JsonText{text + "]"};
}

// One record and one layout for the file: the first member's keys, every
// member's positions in order, the "units" key; volts only where every
// member has them.
void Group_Recording_Make(const std::vector<Member>& members, SampleFormat format,
                          recording::RecordingMetadata* metadata, RecordingLayout* layout) {
    *metadata = members.front().metadata;
    *layout = members.front().layout;
    metadata->positions.clear();
    layout->column_names.clear();
    layout->spans.clear();
    bool volts = true, tables = true;
    for (const Member& member : members) {
        metadata->positions.insert(metadata->positions.end(), member.metadata.positions.begin(),
                                   member.metadata.positions.end());
        for (const std::string& name : member.layout.column_names)
            layout->column_names.push_back("u" + std::to_string(member.id) + "." + name);
        layout->spans.insert(layout->spans.end(), member.layout.spans.begin(),
                             member.layout.spans.end());
        volts = volts && member.layout.volts;
        tables = tables && member.choice.table;
    }
    layout->volts = volts;
    if (!tables) layout->spans.clear();
    if (format == SampleFormat::Hdf5) metadata->values = tables ? "codes+volts" : "codes";
    else metadata->values = volts ? "volts" : "codes";
    metadata->units = Units_Json(members);
}

int Members_Make(const ValueOptions& values, const AcquireOptions& options,
                 const std::vector<long long>& units, SampleFormat format,
                 std::vector<Member>* members) {
    for (const long long id : units) {
        Member member;
        member.id = id;
        if (int code = Range_Choice_Make(values, id, &member.choice); code != EXIT_OK) return code;
        if (int code = Request_Build(options, member.choice, &member.request); code != EXIT_OK)
            return code;
        if (auto refusal = Group_Refusal(options, member.request)) return Usage(*refusal);
        member.metadata = Recording_Metadata_Make(member.request, member.choice, format);
        member.layout =
            Recording_Layout_Make(member.request, member.choice, options.header_comments);
        members->push_back(std::move(member));
    }
    return EXIT_OK;
}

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

bool Unit_List_Parse(const std::string& text, std::vector<long long>* units) {
    std::set<long long> seen;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, end - start);
        if (part.empty() || part.size() > 2 ||
            part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const long long id = std::stoll(part);
        if (id > 15 || !seen.insert(id).second) return false;
        units->push_back(id);
        start = end + 1;
    }
    return !units->empty();
}

int Group_Acquire_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
                      const AcquireOptions& options, const std::vector<long long>& units,
                      const std::function<void()>& started) {
    SampleFormat format = SampleFormat::Csv;
    if (int code = Format_Choose(options, &format); code != EXIT_OK) return code;
    std::vector<Member> members;
    if (int code = Members_Make(values, options, units, format, &members); code != EXIT_OK)
        return code;
    OutputFile output;
    if (int code = Output_Open(options, format, &output); code != EXIT_OK) return code;

    std::vector<std::unique_ptr<UnitSession>> sessions;
    std::vector<int16_t> ids;
    for (Member& member : members) {
        sessions.push_back(std::make_unique<UnitSession>(api, member.id, simulated));
        if (int code = sessions.back()->Open(); code != EXIT_OK) return code;
        ids.push_back(sessions.back()->Id());
        Unit_Identity_Fill(api, ids.back(), &member.metadata);
    }
    recording::RecordingMetadata metadata;
    RecordingLayout layout;
    Group_Recording_Make(members, format, &metadata, &layout);

    // Every member starts before the clock runs, so that scan k of each is
    // the same clock edge.
    Interrupt_Watch_Begin();
    const SamplingSettings settings = Settings_Record(members.front().request);
    metadata.start_time_utc = recording::Utc_Time_Text(std::chrono::system_clock::now());
    for (std::size_t m = 0; m < members.size(); ++m) {
        if (int code = Acquisition_Start(api, ids[m], members[m].request,
                                         Settings_Record(members[m].request));
            code != EXIT_OK) {
            for (std::size_t s = 0; s < m; ++s) api.Sampling_Stop(ids[s]);
            return code;
        }
    }
    if (started) started();

    std::unique_ptr<SampleWriter> writer = Sample_Writer_Make(format, &output, layout, &metadata);
    const std::optional<int64_t> limit =
        options.continuous ? std::nullopt : std::optional<int64_t>(settings.sample_count);
    GroupRun run(api, ids, options, settings, limit, writer.get(), &output,
                 [] { return Interrupt_Signal() != 0; });
    Ending ending = Ending::OutputFailed;
    if (writer->Begin()) ending = run.Run();
    else if (!output.Reader_Gone()) Console_Error(writer->Error());
    ending = run.Finish(ending);
    for (const int16_t id : ids) api.Memory_Clear(id);

    const RunTally tally{run.Fetched(), run.Overflowed(), run.Trigger_Index()};
    if (auto code = Output_End(tally, ending, format, &writer, &output, &metadata)) {
        if (!run.Fault().empty() && ending != Ending::OutputFailed) Console_Error(run.Fault());
        return *code;
    }
    Summary_Say(run, ending, members.size(), settings, output);
    return Exit_Code(run, ending);
}

}  // namespace korvex::tool
