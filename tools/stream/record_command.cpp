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
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "event_recorder.h"
#include "exit_codes.h"
#include "group_recorder.h"
#include "interrupt.h"
#include "output_file.h"
#include "published_metadata.h"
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

// Record_Run checks the options, opens a subscriber and then loops, handing each event to an
// EventRecorder: the Recorder here, or a GroupRecorder for --group. Recorder keeps one Recording
// per unit, opened by that unit's first metadata event, whose sink places blocks and gaps through
// the writer. A fault travels as a false return with the exit status in `code`, and ends the loop.
// Record_End then finishes the files and settles the run's status. During the run, the source gets
// its confirmation only after a flush of the files.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(100);

// The writer is given pointers to output, layout and metadata, and the sink to writer and
// metadata. The order of the members therefore matters: they are destroyed from the last to the
// first, the sink before the writer and the writer before what it was given.
struct Recording {
    uint16_t unit_id = 0;
    OutputFile output;
    recording::RecordingMetadata metadata;
    RecordingLayout layout;
    std::unique_ptr<SampleWriter> writer;
    std::unique_ptr<RecordingSink> sink;  // the blocks and gaps, into writer and metadata
};

// Writes each unit to a file of its own. Units are independent while they record, but a fault in
// one ends the run for all of them.
class Recorder final : public EventRecorder {
public:
    Recorder(const RecordOptions& options, SampleFormat format, bool one_unit)
        : options_(options),
          format_(format),
          one_unit_(one_unit),
          start_scan_(options.jetstream.start.kind == stream::StartAt::Kind::Scan
                          ? options.jetstream.start.value
                          : 0) {}

    bool Take(const stream::Event& event, int* code) override;
    int Finish(bool interrupted) override;
    bool Flush_If_Due(int* code) override;
    bool Flush_All(int* code) override;

    bool Any() const override { return !recordings_.empty(); }
    std::size_t Gap_Count() const override { return gap_count_; }
    std::size_t Refused_Count() const override { return refused_count_; }

private:
    std::filesystem::path Path_For(uint16_t unit, std::optional<int64_t>* part) const;
    Recording* Open(const stream::Event& event, int* code);
    void Refusal_Warn(uint16_t unit, const std::string& reason);

    // A reference, not a copy: the options must outlive the recorder.
    const RecordOptions& options_;
    SampleFormat format_;
    bool one_unit_;
    // The N of a start at scan N, 0 for any other start; each sink gets it before its first event.
    uint64_t start_scan_;
    std::map<uint16_t, std::unique_ptr<Recording>> recordings_;
    std::size_t gap_count_ = 0;
    std::size_t refused_count_ = 0;
};

// A durable recording started again writes the next part beside the
// parts before it (<stem>.part2<ext>, ...), never over them.
std::filesystem::path Recorder::Path_For(uint16_t unit, std::optional<int64_t>* part) const {
    std::filesystem::path output(options_.output);
    std::filesystem::path stem = output.parent_path() / output.stem();
    if (!one_unit_) stem += ".unit" + std::to_string(unit);
    // For output runs/a.h5, unit 3 and a prefix of topics, part 1 is runs/a.unit3.h5 and part 2 is
    // runs/a.unit3.part2.h5. When the topic names one unit, the .unit3 is left out.
    const auto named = [&](int64_t n) {
        std::filesystem::path path = stem;
        if (n > 1) path += ".part" + std::to_string(n);
        path += output.extension();
        return path;
    };
    // Without a durable consumer there are no parts: `part` stays empty and the plain name is used
    // again.
    if (options_.jetstream.durable.empty() || !stream::Endpoint_Is_JetStream(options_.connect[0])) {
        return named(1);
    }
    // A name counts as taken while its .partial file exists too, so that what an earlier run left
    // unfinished is kept.
    const auto taken = [](std::filesystem::path path) {
        std::error_code error;
        const bool whole = std::filesystem::exists(path, error);
        path += ".partial";
        return whole || std::filesystem::exists(path, error);
    };
    // With a.h5 and a.part2.h5.partial present, 1 and 2 are taken and the new file is part 3.
    int64_t n = 1;
    while (taken(named(n))) ++n;
    *part = n;
    return named(n);
}

// Opens a unit's file from its metadata event. The recording enters recordings_ only after every
// step has succeeded, so a failure leaves no half-made entry for Finish to end. On nullptr the
// error has been printed and `code` tells the kind: metadata that does not read, a layout that
// cannot be made, or a file that cannot be written.
Recording* Recorder::Open(const stream::Event& event, int* code) {
    auto recording = std::make_unique<Recording>();
    recording->unit_id = event.header.unit_id;
    std::string error;
    if (!Published_Metadata_Read(event.metadata, event.header.positions, &recording->metadata,
                                 &error)) {
        Console_Error("unit " + std::to_string(recording->unit_id) + ": " + error);
        *code = EXIT_DATA_INCOMPLETE;
        return nullptr;
    }
    auto layout = Published_Layout_Make(&recording->metadata, options_.volts, &error);
    if (!layout) {
        Console_Error(error);
        *code = EXIT_USAGE;
        return nullptr;
    }
    recording->layout = std::move(*layout);
    std::optional<int64_t> part;
    const std::filesystem::path path = Path_For(recording->unit_id, &part);
    const bool opened =
        format_ == SampleFormat::Hdf5
            ? recording->output.Reserve(path.string(), &error)
            : recording->output.Open(path.string(), format_ != SampleFormat::Csv, &error);
    if (!opened) {
        Console_Error(error);
        *code = EXIT_OUTPUT;
        return nullptr;
    }
    // These addresses stay good when the recording goes into the map below, because only the
    // unique_ptr moves and not the object.
    recording->writer =
        Writer_Thread_Make(format_, &recording->output, recording->layout, &recording->metadata);
    recording->sink = std::make_unique<RecordingSink>(
        event.header.positions, recording->writer.get(), &recording->metadata);
    recording->sink->Part_Set(part);
    recording->sink->Start_Scan_Set(start_scan_);
    if (!recording->writer->Begin()) {
        Console_Error(recording->writer->Error());
        *code = EXIT_OUTPUT;
        return nullptr;
    }
    Console_Note("recording unit " + std::to_string(recording->unit_id) + " (stream " +
                 stream::Session_Text(event.header.session) + ", from scan " +
                 std::to_string(event.header.first_scan) + ") to " + path.string());
    // Taken before the move, which leaves `recording` empty.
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

// Returns false only when the run has to end, with `code` set. A refused message is counted and
// the recording goes on.
bool Recorder::Take(const stream::Event& event, int* code) {
    const uint16_t unit = event.header.unit_id;
    // Counted before the unit is looked up, so a gap in a unit that has no file yet still bears on
    // the exit status.
    for (const auto& gap : event.gaps) {
        ++gap_count_;
        Console_Warning(stream::Gap_Describe(gap));
    }
    auto found = recordings_.find(unit);
    if (found == recordings_.end()) {
        // A tracker passes blocks on only after a metadata message.
        if (event.kind == stream::Event::Kind::Refused) Refusal_Warn(unit, event.refusal);
        // Only metadata can open a file, as it gives the layout; other events of a unit without
        // one are passed over.
        if (event.kind != stream::Event::Kind::Metadata) return true;
        Recording* opened = Open(event, code);
        if (opened == nullptr) return false;
        std::string reason;
        opened->sink->Take(event, &reason);  // its triggering scan, for the rows' time
        return true;
    }
    Recording& recording = *found->second;
    std::string reason;
    switch (recording.sink->Take(event, &reason)) {
        case RecordingSink::Outcome::Taken: return true;
        case RecordingSink::Outcome::Refused: Refusal_Warn(unit, reason); return true;
        case RecordingSink::Outcome::Ended:
            // Unlike a refusal, this stops the whole run, and the other units' files are then
            // ended by Finish as well.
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

// Called on every full turn of the run loop, with or without an event, so that rows already
// written do not wait for the next message to be flushed.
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

// Flushes without asking whether it is due. The run loop calls it right before confirming to the
// source, and a false return keeps that confirmation from being sent.
bool Recorder::Flush_All(int* code) {
    for (auto& [unit, recording] : recordings_) {
        if (!recording->writer->Failed() && !recording->writer->Flush_Written()) {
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
        // The row count and the interrupted mark are set before End and Sidecar_Write, the last
        // steps that can still put them on disk.
        recording->metadata.scans = static_cast<int64_t>(recording->sink->Rows());
        recording->metadata.interrupted = interrupted;
        std::string error;
        const bool failed = recording->writer->Failed();  // Take has said why
        // The order counts: a writer that failed is not ended, and a file whose End failed is not
        // committed under its final name.
        if (failed || !recording->writer->End() || !recording->output.Commit(&error)) {
            // Only Commit fills `error`; when it is still empty the reason lies with the writer.
            if (error.empty()) error = recording->writer->Error();
            if (!failed) Console_Error(error);
            Recording_Keep(recording->writer.get(), &recording->output, error);
            code = EXIT_OUTPUT;
            // The remaining units are still finished; one bad file does not cost the others
            // theirs.
            continue;
        }
        // These two formats get their metadata in a file beside the data, written once the data
        // file is committed. If that fails the data stays, and the summary is still printed.
        if ((format_ == SampleFormat::Npy || format_ == SampleFormat::Bin) &&
            !Sidecar_Write(recording->output.Target_Path(), recording->metadata, &error)) {
            Console_Error(error);
            code = EXIT_OUTPUT;
        }
        const RecordingSink& sink = *recording->sink;
        std::string summary = "recorded " + std::to_string(sink.Rows()) + " scans of unit " +
                              std::to_string(unit) + " to " + recording->output.Display_Name();
        // Reads, for example, "; 1 gap, 250 scans known lost".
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
            // An output failure of any unit outranks an overflow, so it is not overwritten here.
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
int Record_End(const RecordOptions& options, EventRecorder* recorder,
               const stream::Subscriber& subscriber, int code) {
    if (subscriber.Refused() > 0) {
        Console_Warning(std::to_string(subscriber.Refused()) +
                        " messages could not be read, the latest: " + subscriber.Refusal());
    }
    if (subscriber.Held_Dropped() > 0) {
        Console_Warning(std::to_string(subscriber.Held_Dropped()) +
                        " blocks that came before their stream's metadata were let go (more "
                        "than could be held, or not leading up to it): the recording starts "
                        "after them");
    }
    const bool interrupted = Interrupt_Signal() != 0;
    const bool ran = code == EXIT_OK;  // no fault said why nothing was recorded
    // Called after a fault too, so that the files recorded up to then are ended and not abandoned.
    const int finish_code = recorder->Finish(interrupted);
    // A run that already ended on a fault keeps that status; what Finish found counts only for a
    // run without one.
    if (code == EXIT_OK) code = finish_code;
    if (!recorder->Any() && ran) {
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
    // Comes last: an interrupted run that also has a gap reports the gap, since that says more
    // about the file.
    if (code == EXIT_OK && interrupted) code = Interrupt_Exit_Code();
    return code;
}

// --start: first, new, scan N, or time T (ISO 8601 UTC, or seconds since
// the epoch).
int Start_Parse(const std::vector<std::string>& words, stream::StartAt* start) {
    using Kind = stream::StartAt::Kind;
    // Repeats the words as they were given, as in "--start scan 12x: expected ...", and returns
    // the usage status so that each refusal is a single return.
    const auto refuse = [&] {
        std::string given;
        for (const auto& word : words) given += " " + word;
        Console_Error("--start" + given +
                      ": expected first, new, scan N (a scan index) or time T "
                      "(2027-01-04T21:30:00Z, or seconds since 1970-01-01 UTC)");
        return EXIT_USAGE;
    };
    // Without --start the caller's default stays untouched.
    if (words.empty()) return EXIT_OK;
    const std::string& kind = words[0];
    if (words.size() == 1 && (kind == "first" || kind == "new")) {
        start->kind = kind == "first" ? Kind::First : Kind::New;
        return EXIT_OK;
    }
    if (words.size() != 2) return refuse();
    const std::string& value = words[1];
    if (kind == "scan") {
        uint64_t scan = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), scan);
        // Both checks are needed: "12x" parses as 12 but stops at the x, while a number too large
        // for 64 bits sets ec. A sign is refused as well, since from_chars takes none for an
        // unsigned type.
        if (ec != std::errc() || end != value.data() + value.size()) return refuse();
        *start = {Kind::Scan, scan};
        return EXIT_OK;
    }
    if (kind != "time") return refuse();
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    // Seconds are tried first: "1.5" gives 1500000000 ns, while "2027-01-04T21:30:00Z" stops at
    // the first dash and goes on to the date below. The bound keeps the product under 1e19, which
    // fits 64 unsigned bits, and a NaN fails both comparisons.
    if (!value.empty() && *end == '\0' && seconds >= 0 && seconds < 1e10) {
        *start = {Kind::Time, static_cast<uint64_t>(seconds * 1e9)};
        return EXIT_OK;
    }
    std::tm parts{};
    std::istringstream text(value);
    text >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S");
    if (text.fail()) return refuse();
    std::string rest;
    text >> rest;
    // After the seconds only Z or nothing may follow, so an offset such as +02:00 is refused and
    // not read as UTC.
    if (rest != "Z" && !rest.empty()) return refuse();
    // timegm reads the parts as UTC; mktime would shift them by the machine's time zone.
    const std::time_t at = timegm(&parts);
    // A date before 1970 is negative and would wrap to a huge unsigned time; -1 is also how timegm
    // reports failure.
    if (at < 0) return refuse();
    *start = {Kind::Time, static_cast<uint64_t>(at) * 1000000000ULL};
    return EXIT_OK;
}

}  // namespace

// Every check of the options comes before the connection, so a command refused for its usage has
// opened no file and reached no publisher.
int Record_Run(const RecordOptions& options) {
    if (options.output == "-") {
        Console_Error("record writes to files: give --output FILE");
        return EXIT_USAGE;
    }
    SampleFormat format = SampleFormat::Csv;
    if (int code = Format_Choose(options, &format); code != EXIT_OK) return code;
    const std::string_view prefix = stream::TOPIC_PREFIX;
    // Tested both ways: a text shorter than the prefix covers all units, a longer one narrows them
    // down. Anything else could match no unit's topic, and the run would wait for nothing.
    if (!prefix.starts_with(options.topic) && !options.topic.starts_with(prefix)) {
        Console_Error("--topic " + options.topic +
                      ": a unit's topic is korvex/unit/<id>; give one, "
                      "or a prefix of them");
        return EXIT_USAGE;
    }

    if (options.group && (stream::Topic_Unit(options.topic) || options.follow ||
                          !options.jetstream.durable.empty())) {
        // A group's row waits for every member; a durable consumer would
        // acknowledge scans still waiting, which a restart could not get back.
        Console_Error(std::string("--group records every member into one file: ") +
                      (options.follow ? "--follow (a restart is a gap) is refused"
                       : !options.jetstream.durable.empty()
                           ? "--durable is refused"
                           : "give a prefix of topics, not one unit's"));
        return EXIT_USAGE;
    }
    // The first endpoint decides for the whole list, which must not be empty here.
    const bool jetstream = stream::Endpoint_Is_JetStream(options.connect.front());
    if (!jetstream && (!options.jetstream.durable.empty() || !options.start_words.empty())) {
        Console_Error(std::string(options.start_words.empty() ? "--durable" : "--start") +
                      " reads a JetStream stream: give --connect nats://host:4222; a ZeroMQ "
                      "publisher keeps nothing to go back to");
        return EXIT_USAGE;
    }
    stream::Subscriber::Options subscribe{options.topic, options.receive_hwm, options.jetstream};
    if (int code = Start_Parse(options.start_words, &subscribe.jetstream.start); code != EXIT_OK) {
        return code;
    }
    // A copy that carries the parsed start, which Recorder's constructor reads. Recorder keeps a
    // reference to it, so it has to live until Record_End is done.
    RecordOptions effective = options;
    effective.jetstream.start = subscribe.jetstream.start;
    std::unique_ptr<stream::Subscriber> subscriber;
    try {
        subscriber = stream::Subscriber_Open(options.connect, subscribe);
    } catch (const std::exception& e) {
        Console_Error("cannot connect to " + Endpoints_Text(options) + ": " + e.what());
        return EXIT_USAGE;
    }

    Interrupt_Watch_Begin();
    std::unique_ptr<EventRecorder> made;
    if (options.group) made = std::make_unique<GroupRecorder>(effective, format);
    else
        made = std::make_unique<Recorder>(effective, format,
                                          stream::Topic_Unit(options.topic).has_value());
    EventRecorder& recorder = *made;
    const auto started = Clock::now();
    int code = EXIT_OK;
    while (code == EXIT_OK) {
        // Leaves `code` at EXIT_OK, as do the duration and the end of the streams: Record_End
        // tells a stop from a fault by that.
        if (Interrupt_Signal() != 0) break;
        if (options.duration_s &&
            std::chrono::duration<double>(Clock::now() - started).count() >= *options.duration_s) {
            break;
        }
        // Any() keeps the run waiting until a first file has been opened. With --follow an ended
        // stream does not stop the run, as the publisher may start again.
        if (!options.follow && recorder.Any() && subscriber->All_Ended()) break;
        if (recorder.Done()) break;
        if (subscriber->Confirm_Due()) {
            // Acknowledged only once on disk: a recorder killed now loses
            // nothing the source will not deliver again.
            std::string error;
            // The order must stay: confirming before the flush could lose rows that the source
            // would then not send again.
            if (!recorder.Flush_All(&code)) break;
            if (!subscriber->Taken_Confirm(&error)) Console_Warning(error);
        }
        std::optional<stream::Event> event;
        try {
            // The wait is short because interrupt, duration and flushing are looked at only
            // between two calls.
            event = subscriber->Next(WAIT_SLICE);
        } catch (const std::exception& e) {
            Console_Error(std::string("the stream failed: ") + e.what());
            code = EXIT_DATA_INCOMPLETE;
            break;
        }
        // No event within the wait is no fault: the turn goes on to the flush.
        if (event && !recorder.Take(*event, &code)) break;
        if (!recorder.Flush_If_Due(&code)) break;
    }
    // What was taken is in the files once they are ended: acknowledged then.
    const int end_code = Record_End(options, made.get(), *subscriber, code);
    std::string error;
    // After an output failure nothing more is confirmed, so a source that stores the stream can
    // deliver those messages again. A confirmation that fails is only warned of and leaves the
    // exit status alone.
    if (end_code != EXIT_OUTPUT && !subscriber->Taken_Confirm(&error)) Console_Warning(error);
    return end_code;
}

}  // namespace korvex::tool
