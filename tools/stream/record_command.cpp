// SPDX-License-Identifier: MIT
// The record command: subscribes to a published acquisition and writes each
// unit's scans, in the order of its stream, through the tool's writers.
//
// Every scan the publisher sent either is in the file, once and in its
// place, or lies in a gap that the file's metadata lists (`gaps`: where,
// which scans, why) and counts (`scans_lost`); a recording with a gap exits
// with 7. `stream_first_scan` is the stream's index of the file's row 0, so
// that rows and the publisher's scan indices can be matched up. A message
// that cannot be read, or contradicts its stream or the file, is refused,
// warned of, and also makes the exit status 7 (recording_sink.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "output_file.h"
#include "recording_metadata.h"
#include "recording_recovery.h"
#include "recording_sink.h"
#include "sample_writer.h"
#include "stream_commands.h"
#include "subscriber.h"
#include "writer_thread.h"

namespace korvex::tool {
namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

constexpr auto WAIT_SLICE = std::chrono::milliseconds(100);

struct Recording {
    uint16_t unit_id = 0;
    OutputFile output;
    recording::RecordingMetadata metadata;
    RecordingLayout layout;
    std::unique_ptr<SampleWriter> writer;
    std::unique_ptr<RecordingSink> sink;  // the blocks and gaps, into writer and metadata
};

template <typename T>
std::optional<T> Optional(const json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<T>();
}

// The published metadata as a recording's record: every key the publisher
// sent, the ones only the end knows filled in by the recorder.
bool Metadata_From_Json(const json& object, int positions, recording::RecordingMetadata* m,
                        std::string* error) {
    try {
        m->library_version = Optional<std::string>(object.value("library_version", json()));
        m->writer = object.value("writer", std::string("korvex"));
        m->start_time_utc = object.value("start_time_utc", std::string());
        m->unit_id = object.value("unit_id", int64_t{0});
        m->interface_name = Optional<std::string>(object.value("interface_name", json()));
        m->calibration_source = Optional<std::string>(object.value("calibration_source", json()));
        m->calibration_offsets = object.value("calibration_offsets", json()).is_array()
                                     ? object["calibration_offsets"].get<std::vector<int64_t>>()
                                     : std::vector<int64_t>{};
        m->calibration_gains = object.value("calibration_gains", json()).is_array()
                                   ? object["calibration_gains"].get<std::vector<double>>()
                                   : std::vector<double>{};
        const json& channels = object.at("channels");
        const json& ranges = object.at("ranges");
        const json names = object.value("range_names", json());
        const json low = object.value("volts_at_code_0", json());
        const json high = object.value("volts_at_code_4095", json());
        if (!channels.is_array() || static_cast<int>(channels.size()) != positions ||
            !ranges.is_array() || static_cast<int>(ranges.size()) != positions) {
            *error = "metadata whose channels and ranges do not match the stream's " +
                     std::to_string(positions) + " positions";
            return false;
        }
        m->positions.clear();
        for (int k = 0; k < positions; ++k) {
            recording::PositionMetadata p;
            p.channel = channels[k].get<int>();
            p.range = ranges[k].get<int>();
            if (names.is_array() && low.is_array() && high.is_array() && !names[k].is_null()) {
                p.range_name = names[k].get<std::string>();
                p.volts_at_code_0 = low[k].get<double>();
                p.volts_at_code_4095 = high[k].get<double>();
            }
            m->positions.push_back(p);
        }
        m->range_table = Optional<std::string>(object.value("range_table", json()));
        m->values = "codes";  // the stream carries codes
        m->external_clock = object.value("clock", std::string("internal")) == "external";
        m->interval_us = object.value("interval_us", json()).is_null()
                             ? 0
                             : object["interval_us"].get<int64_t>();
        m->trigger_mode = object.value("trigger_mode", std::string("software"));
        m->trigger_level_code = Optional<int64_t>(object.value("trigger_level_code", json()));
        m->trigger_level_volts = Optional<double>(object.value("trigger_level_volts", json()));
        m->trigger_position = Optional<int64_t>(object.value("trigger_position", json()));
        m->pretrigger_count = object.value("pretrigger_count", int64_t{0});
    } catch (const json::exception& e) {
        *error = std::string("metadata that does not read: ") + e.what();
        return false;
    }
    return true;
}

RecordingLayout Layout_Of(const recording::RecordingMetadata& m) {
    RecordingLayout layout;
    for (const auto& p : m.positions) {
        std::optional<ranges::RangeSpan> span;
        if (p.range_name) {
            span = ranges::RangeSpan{p.range, *p.range_name, *p.volts_at_code_0,
                                     *p.volts_at_code_4095};
        }
        layout.column_names.push_back(
            Column_Name(p.channel, p.range, span ? &*span : nullptr, false));
    }
    layout.time_column = !m.external_clock && m.interval_us > 0;
    layout.interval_us = m.interval_us;
    return layout;
}

class Recorder {
public:
    Recorder(const RecordOptions& options, SampleFormat format, bool one_unit)
        : options_(options), format_(format), one_unit_(one_unit) {}

    // What one event means for the files; false with the exit code in
    // *code when the recording cannot go on.
    bool Take(const stream::Event& event, int* code);

    // Writes every file's end and metadata, and commits it.
    int Finish(bool interrupted);

    // Puts what was written on disk, while the stream may have paused.
    bool Flush_If_Due(int* code);

    bool Any() const { return !recordings_.empty(); }
    std::size_t Gap_Count() const { return gap_count_; }
    std::size_t Refused_Count() const { return refused_count_; }

private:
    std::filesystem::path Path_For(uint16_t unit) const;
    Recording* Open(const stream::Event& event, int* code);
    void Refusal_Warn(uint16_t unit, const std::string& reason);

    const RecordOptions& options_;
    SampleFormat format_;
    bool one_unit_;
    std::map<uint16_t, std::unique_ptr<Recording>> recordings_;
    std::size_t gap_count_ = 0;
    std::size_t refused_count_ = 0;
};

std::filesystem::path Recorder::Path_For(uint16_t unit) const {
    std::filesystem::path output(options_.output);
    if (one_unit_) return output;
    std::filesystem::path path = output.parent_path() / output.stem();
    path += ".unit" + std::to_string(unit);
    path += output.extension();
    return path;
}

Recording* Recorder::Open(const stream::Event& event, int* code) {
    auto recording = std::make_unique<Recording>();
    recording->unit_id = event.header.unit_id;
    std::string error;
    if (!Metadata_From_Json(event.metadata, event.header.positions, &recording->metadata, &error)) {
        Console_Error("unit " + std::to_string(recording->unit_id) + ": " + error);
        *code = EXIT_DATA_INCOMPLETE;
        return nullptr;
    }
    recording->layout = Layout_Of(recording->metadata);
    const std::filesystem::path path = Path_For(recording->unit_id);
    const bool opened =
        format_ == SampleFormat::Hdf5
            ? recording->output.Reserve(path.string(), &error)
            : recording->output.Open(path.string(), format_ != SampleFormat::Csv, &error);
    if (!opened) {
        Console_Error(error);
        *code = EXIT_OUTPUT;
        return nullptr;
    }
    recording->writer =
        Writer_Thread_Make(format_, &recording->output, recording->layout, &recording->metadata);
    recording->sink = std::make_unique<RecordingSink>(
        event.header.positions, recording->writer.get(), &recording->metadata);
    if (!recording->writer->Begin()) {
        Console_Error(recording->writer->Error());
        *code = EXIT_OUTPUT;
        return nullptr;
    }
    Console_Note("recording unit " + std::to_string(recording->unit_id) + " (stream " +
                 stream::Session_Text(event.header.session) + ", from scan " +
                 std::to_string(event.header.first_scan) + ") to " + path.string());
    Recording* result = recording.get();
    recordings_[recording->unit_id] = std::move(recording);
    return result;
}

// A refused message makes the run incomplete (exit 7), as a gap does: what
// it carried is not in the file.
void Recorder::Refusal_Warn(uint16_t unit, const std::string& reason) {
    ++refused_count_;
    Console_Warning("unit " + std::to_string(unit) + ": refused " + reason);
}

bool Recorder::Take(const stream::Event& event, int* code) {
    const uint16_t unit = event.header.unit_id;
    for (const auto& gap : event.gaps) {
        ++gap_count_;
        Console_Warning(stream::Gap_Describe(gap));
    }
    auto found = recordings_.find(unit);
    if (found == recordings_.end()) {
        // A tracker passes blocks on only after a metadata message.
        if (event.kind == stream::Event::Kind::Refused) Refusal_Warn(unit, event.refusal);
        if (event.kind != stream::Event::Kind::Metadata) return true;
        return Open(event, code) != nullptr;
    }
    Recording& recording = *found->second;
    std::string reason;
    switch (recording.sink->Take(event, &reason)) {
        case RecordingSink::Outcome::Taken: return true;
        case RecordingSink::Outcome::Refused: Refusal_Warn(unit, reason); return true;
        case RecordingSink::Outcome::Ended:
            Console_Error("unit " + std::to_string(unit) + ": " + reason + ": the recording ends");
            *code = EXIT_DATA_INCOMPLETE;
            return false;
        case RecordingSink::Outcome::Failed:
            Console_Error(recording.writer->Error());
            *code = EXIT_OUTPUT;
            return false;
    }
    return true;
}

bool Recorder::Flush_If_Due(int* code) {
    for (auto& [unit, recording] : recordings_) {
        if (!recording->writer->Failed() && !recording->writer->Flush_If_Due()) {
            Console_Error(recording->writer->Error());
            *code = EXIT_OUTPUT;
            return false;
        }
    }
    return true;
}

int Recorder::Finish(bool interrupted) {
    int code = EXIT_OK;
    for (auto& [unit, recording] : recordings_) {
        recording->metadata.scans = static_cast<int64_t>(recording->sink->Rows());
        recording->metadata.interrupted = interrupted;
        std::string error;
        const bool failed = recording->writer->Failed();  // Take has said why
        if (failed || !recording->writer->End() || !recording->output.Commit(&error)) {
            if (error.empty()) error = recording->writer->Error();
            if (!failed) Console_Error(error);
            Recording_Keep(recording->writer.get(), &recording->output, error);
            code = EXIT_OUTPUT;
            continue;
        }
        if ((format_ == SampleFormat::Npy || format_ == SampleFormat::Bin) &&
            !Sidecar_Write(recording->output.Target_Path(), recording->metadata, &error)) {
            Console_Error(error);
            code = EXIT_OUTPUT;
        }
        const RecordingSink& sink = *recording->sink;
        std::string summary = "recorded " + std::to_string(sink.Rows()) + " scans of unit " +
                              std::to_string(unit) + " to " + recording->output.Display_Name();
        if (sink.Gap_Count() > 0) {
            summary += "; " + std::to_string(sink.Gap_Count()) +
                       (sink.Gap_Count() == 1 ? " gap, " : " gaps, ") +
                       std::to_string(sink.Scans_Lost()) + " scans known lost";
        }
        Console_Note(summary);
        // Scans the unit lost before they were published are as lost as a
        // gap's: said, and the run does not end as complete.
        if (recording->metadata.overflow) {
            Console_Warning("unit " + std::to_string(unit) +
                            " overflowed at the publisher: scans were lost before they were sent");
            if (code == EXIT_OK) code = EXIT_DATA_INCOMPLETE;
        }
    }
    return code;
}

std::string Endpoints_Text(const RecordOptions& options) {
    std::string text;
    for (const auto& endpoint : options.connect) text += (text.empty() ? "" : ", ") + endpoint;
    return text;
}

int Format_Choose(const RecordOptions& options, SampleFormat* format) {
    if (auto fault = Sample_Format_Choose(options.format.value_or(""), options.output, format)) {
        Console_Error(*fault);
        return EXIT_USAGE;
    }
    return EXIT_OK;
}

// Ends the files, says what went wrong, and gives the run's exit status:
// `code` when the run ended on a fault, else what the files lack.
int Record_End(const RecordOptions& options, Recorder* recorder,
               const stream::Subscriber& subscriber, int code) {
    if (subscriber.Refused() > 0) {
        Console_Warning(std::to_string(subscriber.Refused()) +
                        " messages could not be read, the latest: " + subscriber.Refusal());
    }
    const bool interrupted = Interrupt_Signal() != 0;
    const int finish_code = recorder->Finish(interrupted);
    if (code == EXIT_OK) code = finish_code;
    if (!recorder->Any()) {
        Console_Warning("nothing was recorded: no metadata message arrived from " +
                        Endpoints_Text(options) + " on " + options.topic);
        if (code == EXIT_OK) code = EXIT_DATA_INCOMPLETE;
    }
    // Whatever was refused, unreadable or contradicting its stream, may have
    // carried scans: the recording cannot claim to be whole.
    if (code == EXIT_OK &&
        (recorder->Gap_Count() > 0 || recorder->Refused_Count() > 0 || subscriber.Refused() > 0)) {
        code = EXIT_DATA_INCOMPLETE;
    }
    if (code == EXIT_OK && interrupted) code = Interrupt_Exit_Code();
    return code;
}

}  // namespace

int Record_Run(const RecordOptions& options) {
    if (options.output == "-") {
        Console_Error("record writes to files: give --output FILE");
        return EXIT_USAGE;
    }
    SampleFormat format = SampleFormat::Csv;
    if (int code = Format_Choose(options, &format); code != EXIT_OK) return code;
    const std::string_view prefix = stream::TOPIC_PREFIX;
    if (!prefix.starts_with(options.topic) && !options.topic.starts_with(prefix)) {
        Console_Error("--topic " + options.topic +
                      ": a unit's topic is korvex/unit/<id>; give one, "
                      "or a prefix of them");
        return EXIT_USAGE;
    }

    std::unique_ptr<stream::Subscriber> subscriber;
    try {
        subscriber = std::make_unique<stream::Subscriber>(
            options.connect, stream::Subscriber::Options{options.topic, options.receive_hwm});
    } catch (const zmq::error_t& e) {
        Console_Error("cannot connect to " + Endpoints_Text(options) + ": " + e.what());
        return EXIT_USAGE;
    }

    Interrupt_Watch_Begin();
    Recorder recorder(options, format, stream::Topic_Unit(options.topic).has_value());
    const auto started = Clock::now();
    int code = EXIT_OK;
    while (code == EXIT_OK) {
        if (Interrupt_Signal() != 0) break;
        if (options.duration_s &&
            std::chrono::duration<double>(Clock::now() - started).count() >= *options.duration_s) {
            break;
        }
        if (!options.follow && recorder.Any() && subscriber->All_Ended()) break;
        const auto event = subscriber->Next(WAIT_SLICE);
        if (event && !recorder.Take(*event, &code)) break;
        if (!recorder.Flush_If_Due(&code)) break;
    }
    return Record_End(options, &recorder, *subscriber, code);
}

}  // namespace korvex::tool
