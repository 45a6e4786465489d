// SPDX-License-Identifier: MIT
// The record command: subscribes to a published acquisition and writes each
// unit's scans, in the order of its stream, through the tool's writers.
//
// Every scan the publisher sent either is in the file, once and in its
// place, or lies in a gap that the file's metadata lists (`gaps`: where,
// which scans, why) and counts (`scans_lost`); a recording with a gap exits
// with 7. `stream_first_scan` is the stream's index of the file's row 0, so
// that rows and the publisher's scan indices can be matched up.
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
#include "sample_formats.h"
#include "stream_commands.h"
#include "subscriber.h"

namespace korvex::tool {
namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

constexpr auto kWaitSlice = std::chrono::milliseconds(100);

// The keys only the end of a recording knows; a CSV file repeats them after
// its last row.
constexpr const char* kFinalKeys[] = {"trigger_index", "overflow", "scans",     "interrupted",
                                      "gaps",          "scans_lost", "stream_first_scan"};

struct Recording {
    uint16_t unit_id = 0;
    int positions = 0;
    OutputFile output;
    std::unique_ptr<SampleWriter> writer;
    json metadata;
    std::optional<uint64_t> first_scan;  // the stream's index of row 0
    uint64_t rows = 0;
    int64_t trigger_row = -1;
    bool overflow = false;
    json gaps = json::array();
    uint64_t scans_lost = 0;
    std::vector<int16_t> planar;
};

class Recorder {
public:
    Recorder(const RecordOptions& options, SampleFormat format, bool one_unit)
        : options_(options), format_(format), one_unit_(one_unit) {}

    // What one event means for the files; false with the exit code in
    // *code when the recording cannot go on.
    bool Take(const stream::Event& event, int* code);

    // Writes every file's end and metadata, and commits it.
    int Finish(bool interrupted);

    bool Any() const { return !recordings_.empty(); }
    std::size_t Gap_Count() const { return gap_count_; }

private:
    std::filesystem::path Path_For(uint16_t unit) const;
    Recording* Open(const stream::Event& event, int* code);
    json Metadata_Final(const Recording& recording, bool interrupted) const;
    bool Sidecar_Write(const Recording& recording, const json& metadata, std::string* error) const;

    const RecordOptions& options_;
    SampleFormat format_;
    bool one_unit_;
    std::map<uint16_t, std::unique_ptr<Recording>> recordings_;
    std::size_t gap_count_ = 0;
};

std::filesystem::path Recorder::Path_For(uint16_t unit) const {
    const std::filesystem::path output(options_.output);
    if (one_unit_) return output;
    std::filesystem::path path = output.parent_path() / output.stem();
    path += ".unit" + std::to_string(unit);
    path += output.extension();
    return path;
}

std::vector<std::string> Column_Names(const json& metadata, int positions) {
    std::vector<std::string> names;
    const json& channels = metadata["channels"];
    const json& ranges = metadata["ranges"];
    for (int k = 0; k < positions; ++k) {
        if (channels.is_array() && ranges.is_array() && k < static_cast<int>(channels.size()) &&
            k < static_cast<int>(ranges.size())) {
            names.push_back("ch" + channels[k].dump() + "_r" + ranges[k].dump());
        } else {
            names.push_back("p" + std::to_string(k));
        }
    }
    return names;
}

Recording* Recorder::Open(const stream::Event& event, int* code) {
    auto recording = std::make_unique<Recording>();
    recording->unit_id = event.header.unit_id;
    recording->positions = event.header.positions;
    recording->metadata = event.metadata;
    const std::filesystem::path path = Path_For(recording->unit_id);
    std::string error;
    if (!recording->output.Open(path.string(), format_ != SampleFormat::Csv, &error)) {
        Console_Error(error);
        *code = EXIT_OUTPUT;
        return nullptr;
    }
    recording->writer = Sample_Writer_Make(format_, &recording->output,
                                           Column_Names(event.metadata, recording->positions));
    if (format_ == SampleFormat::Csv) {
        std::string lines;
        for (const auto& [key, value] : event.metadata.items()) {
            if (std::find(std::begin(kFinalKeys), std::end(kFinalKeys), key) != std::end(kFinalKeys)) {
                continue;
            }
            lines += "# " + key + ": " + value.dump() + "\n";
        }
        std::fputs(lines.c_str(), recording->output.Stream());
    }
    recording->writer->Begin();
    Console_Note("recording unit " + std::to_string(recording->unit_id) + " (stream " +
                 stream::Session_Text(event.header.session) + ", from scan " +
                 std::to_string(event.header.first_scan) + ") to " + path.string());
    Recording* opened = recording.get();
    recordings_[recording->unit_id] = std::move(recording);
    return opened;
}

bool Recorder::Take(const stream::Event& event, int* code) {
    const uint16_t unit = event.header.unit_id;
    auto found = recordings_.find(unit);
    Recording* recording = found == recordings_.end() ? nullptr : found->second.get();
    for (const auto& gap : event.gaps) {
        ++gap_count_;
        Console_Warning(stream::Gap_Describe(gap));
        if (recording == nullptr) continue;
        recording->gaps.push_back(stream::Gap_Json(gap, recording->rows));
        if (gap.scans) recording->scans_lost += *gap.scans;
    }
    switch (event.kind) {
        case stream::Event::Kind::Metadata:
            if (recording == nullptr) return Open(event, code) != nullptr;
            if (event.header.positions != recording->positions) {
                Console_Error("unit " + std::to_string(unit) + "'s stream now has " +
                              std::to_string(event.header.positions) + " positions, the file " +
                              std::to_string(recording->positions) + ": the recording ends");
                *code = EXIT_DATA_INCOMPLETE;
                return false;
            }
            return true;
        case stream::Event::Kind::Block: break;
        case stream::Event::Kind::End:
        case stream::Event::Kind::Gap: return true;
    }
    if (recording == nullptr) return true;  // a tracker reads blocks only after metadata

    const uint32_t scans = event.header.scan_count;
    const int positions = recording->positions;
    if (!recording->first_scan) recording->first_scan = event.header.first_scan;
    recording->overflow = recording->overflow || event.header.Overflow();
    if (event.header.trigger_scan >= 0) {
        recording->trigger_row = static_cast<int64_t>(recording->rows) +
                                 (event.header.trigger_scan -
                                  static_cast<int64_t>(event.header.first_scan));
        recording->writer->Trigger_Index_Set(recording->trigger_row);
    }
    // The writers take the library's planar layout.
    recording->planar.resize(static_cast<std::size_t>(scans) * positions);
    for (uint32_t s = 0; s < scans; ++s) {
        for (int k = 0; k < positions; ++k) {
            recording->planar[static_cast<std::size_t>(k) * scans + s] =
                event.codes[static_cast<std::size_t>(s) * positions + k];
        }
    }
    recording->writer->Scans_Write(recording->planar.data(), static_cast<int32_t>(scans),
                                   static_cast<int32_t>(scans));
    recording->rows += scans;
    if (std::ferror(recording->output.Stream())) {
        Console_Error("cannot write the samples to " + recording->output.Display_Name());
        *code = EXIT_OUTPUT;
        return false;
    }
    return true;
}

json Recorder::Metadata_Final(const Recording& recording, bool interrupted) const {
    json metadata = recording.metadata;
    metadata["trigger_index"] =
        recording.trigger_row >= 0 ? json(recording.trigger_row) : json(nullptr);
    metadata["overflow"] = recording.overflow;
    metadata["scans"] = recording.rows;
    metadata["interrupted"] = interrupted;
    metadata["gaps"] = recording.gaps;
    metadata["scans_lost"] = recording.scans_lost;
    metadata["stream_first_scan"] = recording.first_scan ? json(*recording.first_scan) : json(nullptr);
    return metadata;
}

bool Recorder::Sidecar_Write(const Recording& recording, const json& metadata,
                             std::string* error) const {
    OutputFile sidecar;
    if (!sidecar.Open(Path_For(recording.unit_id).string() + ".json", false, error)) return false;
    const std::string text = metadata.dump(2) + "\n";
    std::fputs(text.c_str(), sidecar.Stream());
    return sidecar.Commit(error);
}

int Recorder::Finish(bool interrupted) {
    int code = EXIT_OK;
    for (auto& [unit, recording] : recordings_) {
        recording->writer->End();
        const json metadata = Metadata_Final(*recording, interrupted);
        std::string error;
        if (format_ == SampleFormat::Csv) {
            std::string lines;
            for (const char* key : kFinalKeys) lines += "# " + std::string(key) + ": " +
                                                        metadata[key].dump() + "\n";
            std::fputs(lines.c_str(), recording->output.Stream());
        } else if (!Sidecar_Write(*recording, metadata, &error)) {
            Console_Error(error);
            code = EXIT_OUTPUT;
        }
        if (!recording->output.Commit(&error)) {
            Console_Error(error);
            code = EXIT_OUTPUT;
            continue;
        }
        std::string summary = "recorded " + std::to_string(recording->rows) + " scans of unit " +
                              std::to_string(unit) + " to " + recording->output.Display_Name();
        if (!recording->gaps.empty()) {
            summary += "; " + std::to_string(recording->gaps.size()) +
                       (recording->gaps.size() == 1 ? " gap, " : " gaps, ") +
                       std::to_string(recording->scans_lost) + " scans known lost";
        }
        Console_Note(summary);
    }
    return code;
}

std::string Endpoints_Text(const RecordOptions& options) {
    std::string text;
    for (const auto& endpoint : options.connect) text += (text.empty() ? "" : ", ") + endpoint;
    return text;
}

int Format_Choose(const RecordOptions& options, SampleFormat* format) {
    std::string name = options.format.value_or("");
    if (name.empty()) {
        const std::string extension = std::filesystem::path(options.output).extension().string();
        name = extension == ".npy"                             ? "npy"
               : (extension == ".bin" || extension == ".raw") ? "bin"
               : (extension == ".h5" || extension == ".hdf5") ? "h5"
                                                              : "csv";
    }
    if (name == "h5") {
        Console_Error("record does not write HDF5 yet: give a .csv, .npy or .bin name");
        return EXIT_USAGE;
    }
    *format = name == "npy" ? SampleFormat::Npy : name == "bin" ? SampleFormat::Bin
                                                                : SampleFormat::Csv;
    return EXIT_OK;
}

}  // namespace

int Record_Run(const RecordOptions& options) {
    if (options.output == "-") {
        Console_Error("record writes to files: give --output FILE");
        return EXIT_USAGE;
    }
    SampleFormat format = SampleFormat::Csv;
    if (int code = Format_Choose(options, &format); code != EXIT_OK) return code;
    const std::string_view prefix = stream::kTopicPrefix;
    if (!prefix.starts_with(options.topic) && !options.topic.starts_with(prefix)) {
        Console_Error("--topic " + options.topic + ": a unit's topic is korvex/unit/<id>; give one, "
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
        const auto event = subscriber->Next(kWaitSlice);
        if (event && !recorder.Take(*event, &code)) break;
    }
    if (subscriber->Refused() > 0) {
        Console_Warning(std::to_string(subscriber->Refused()) +
                        " messages could not be read, the latest: " + subscriber->Refusal());
    }
    const bool interrupted = Interrupt_Signal() != 0;
    const int finish_code = recorder.Finish(interrupted);
    if (code == EXIT_OK) code = finish_code;
    if (!recorder.Any()) {
        Console_Warning("nothing was recorded: no metadata message arrived from " +
                        Endpoints_Text(options) + " on " + options.topic);
        if (code == EXIT_OK) code = EXIT_DATA_INCOMPLETE;
    }
    if (code == EXIT_OK && recorder.Gap_Count() > 0) code = EXIT_DATA_INCOMPLETE;
    if (code == EXIT_OK && interrupted) code = 128 + Interrupt_Signal();
    return code;
}

}  // namespace korvex::tool
