// SPDX-License-Identifier: MIT
// The publish command: one continuous acquisition per unit, each followed by
// an AcquisitionRun on a thread of its own, whose writer publishes every
// fetch as one block on the unit's topic. The main thread sends each unit's
// metadata again every few seconds and shows the progress line.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "acquisition_request.h"
#include "acquisition_run.h"
#include "console.h"
#include "exit_codes.h"
#include "group_run.h"
#include "interrupt.h"
#include "publisher.h"
#include "recording_setup.h"
#include "run_console.h"
#include "stream_commands.h"
#include "subscriber.h"
#include "unit_identity.h"
#include "unit_option.h"
#include "unit_session.h"

namespace korvex::tool {
namespace {

using Clock = std::chrono::steady_clock;

// Drawn from the system's entropy and the clock, so that two runs in the
// same microsecond on two hosts still differ; never 0.
uint64_t Session_Draw() {
    std::random_device device;
    const uint64_t drawn = (static_cast<uint64_t>(device()) << 32) ^ device() ^
                           static_cast<uint64_t>(Clock::now().time_since_epoch().count());
    return drawn == 0 ? 1 : drawn;
}

bool Units_Parse(const std::string& text, std::vector<uint16_t>* units) {
    std::vector<long long> ids;
    if (!Unit_List_Parse(text, &ids)) return false;
    for (const long long id : ids) units->push_back(static_cast<uint16_t>(id));
    return true;
}

// The writer an AcquisitionRun hands its fetches to: each one becomes a
// block of the unit's stream.
class PublishingWriter final : public SampleWriter {
public:
    PublishingWriter(stream::UnitStream* unit_stream, const RecordingLayout& layout,
                     const recording::RecordingMetadata* metadata)
        : SampleWriter(nullptr, layout, metadata), stream_(unit_stream) {}

    void Run_Set(const AcquisitionRun* run) { run_ = run; }

    bool Begin() override { return true; }
    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        // One clock reading per fetch, as its last scan has just been taken.
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        stream_->Scans_Send(codes, block_length, delivered, trigger_index_,
                            run_ != nullptr && run_->Overflowed(),
                            static_cast<uint64_t>(now.count()));
        scans_written_ += delivered;
        return true;
    }
    bool End() override { return true; }

private:
    stream::UnitStream* stream_;
    const AcquisitionRun* run_ = nullptr;
};

struct PublishedUnit {
    uint16_t id = 0;
    RangeChoice choice;  // in codes: the stream carries codes, the metadata the volts
    AcquisitionRequest request;
    SamplingSettings settings{};
    recording::RecordingMetadata recording;
    std::unique_ptr<UnitSession> session;
    std::unique_ptr<stream::UnitStream> stream;
    std::unique_ptr<PublishingWriter> writer;
    std::unique_ptr<RunConsole> console;
    std::unique_ptr<AcquisitionRun> run;
    nlohmann::ordered_json metadata;
    std::thread thread;
    std::atomic<bool> done{false};
    Ending ending = Ending::Complete;
};

void Progress_Show(const std::vector<std::unique_ptr<PublishedUnit>>& units,
                   Clock::time_point started) {
    if (!Console_Progress_Enabled()) return;
    uint64_t scans = 0;
    bool overflow = false;
    for (const auto& unit : units) {
        scans += unit->stream->Scans_Sent();
        overflow = overflow || unit->stream->Overflow_Seen();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    char text[160];
    std::snprintf(text, sizeof text, "publishing %zu unit%s  %llu scans  %.0f scans/s  %.1f s",
                  units.size(), units.size() == 1 ? "" : "s",
                  static_cast<unsigned long long>(scans), seconds > 0 ? scans / seconds : 0.0,
                  seconds);
    std::string line = text;
    if (overflow) line += "  OVERFLOW: scans lost";
    Console_Progress_Show(line);
}

// A loss or a failure is told over the stop that ended the run, as acquire
// and record tell it.
int Exit_Code(const std::vector<std::unique_ptr<PublishedUnit>>& units, bool dropped) {
    int code = dropped ? EXIT_DATA_INCOMPLETE : EXIT_OK;
    bool interrupted = false;
    for (const auto& unit : units) {
        switch (unit->ending) {
            case Ending::Interrupted:
                // Or stopped because another member of its group ended.
                interrupted = interrupted || Interrupt_Signal() != 0;
                if (code == EXIT_OK && unit->run->Overflowed()) code = EXIT_DATA_INCOMPLETE;
                break;
            case Ending::UnitFailed: code = EXIT_UNIT_FAILED; break;
            case Ending::OutputFailed: code = EXIT_OUTPUT; break;
            case Ending::EndedEarly:
                if (code == EXIT_OK) code = EXIT_DATA_INCOMPLETE;
                break;
            default:
                if (code == EXIT_OK && unit->run->Overflowed()) code = EXIT_DATA_INCOMPLETE;
                break;
        }
    }
    return code == EXIT_OK && interrupted ? Interrupt_Exit_Code() : code;
}

using Units = std::vector<std::unique_ptr<PublishedUnit>>;

// Each unit's request from the acquisition options, levels in volts through
// its own range table; EXIT_OK or the exit code after saying what is wrong.
int Units_Prepare(const ValueOptions& values, const PublishOptions& options,
                  const AcquireOptions& acquisition, Units* units) {
    std::vector<uint16_t> ids;
    if (!Units_Parse(options.units, &ids)) {
        Console_Error("--unit " + options.units + ": expected unit IDs 0 to 15, each once, as 0,1");
        return EXIT_USAGE;
    }
    for (uint16_t id : ids) {
        auto unit = std::make_unique<PublishedUnit>();
        unit->id = id;
        // Each unit's own range table, so that a level in volts is its code.
        if (int code = Range_Choice_Make(values, id, &unit->choice); code != EXIT_OK) return code;
        unit->choice.volts = false;
        if (int code = Request_Build(acquisition, unit->choice, &unit->request); code != EXIT_OK) {
            return code;
        }
        if (options.group) {
            if (auto refusal = Group_Refusal(acquisition, unit->request)) {
                Console_Error("--group: " + *refusal);
                return EXIT_USAGE;
            }
        }
        unit->settings = Settings_Record(unit->request);
        units->push_back(std::move(unit));
    }
    return EXIT_OK;
}

int Publisher_Open(const PublishOptions& options, std::unique_ptr<stream::Publisher>* publisher) {
    try {
        *publisher = stream::Publisher_Open(options.bind, options.send_hwm, options.send_buffer,
                                            options.jetstream);
    } catch (const std::exception& e) {
        Console_Error("cannot publish on " + options.bind + ": " + e.what());
        return EXIT_OUTPUT;
    }
    return EXIT_OK;
}

// --wait-subscribers: false when Ctrl-C came first.
bool Subscribers_Await(const PublishOptions& options, stream::Publisher* publisher) {
    if (options.wait_subscribers <= 0) return true;
    Console_Note("waiting for " + std::to_string(options.wait_subscribers) + " subscriber" +
                 (options.wait_subscribers == 1 ? "" : "s") + " on " + publisher->Endpoint());
    return publisher->Subscribers_Wait(options.wait_subscribers,
                                       [] { return Interrupt_Signal() != 0; });
}

// Each unit's metadata, stream and publishing writer.
void Streams_Make(const KorvexApi& api, const PublishOptions& options, stream::Publisher* publisher,
                  uint64_t session, Units& units) {
    for (auto& unit : units) {
        const SamplingSettings& settings = unit->settings;
        // Blocks of --block-ms of scans at the set pace (the fetches come
        // every few milliseconds): fewer messages for the same scans.
        const auto block_scans = static_cast<uint32_t>(std::clamp<double>(
            options.block_ms * 1000.0 / std::max<int32_t>(settings.interval_us, 1), 1.0, 65536.0));
        unit->recording = Recording_Metadata_Make(unit->request, unit->choice, SampleFormat::Bin);
        Unit_Identity_Fill(api, unit->session->Id(), &unit->recording);
        unit->recording.start_time_utc = recording::Utc_Time_Text(std::chrono::system_clock::now());
        unit->metadata = nlohmann::ordered_json::parse(recording::Metadata_Json(unit->recording));
        // The members of a group, in the order of a group recording's
        // positions: a recorder knows from any one member whom to wait for.
        if (options.group) {
            nlohmann::ordered_json members = nlohmann::ordered_json::array();
            for (const auto& member : units) members.push_back(member->id);
            unit->metadata["group"] = members;
        }
        const int64_t interval_ns =
            settings.clock_source == CLOCK_EXTERNAL ? 0 : int64_t{settings.interval_us} * 1000;
        unit->stream = std::make_unique<stream::UnitStream>(
            publisher, session, unit->id, static_cast<uint16_t>(settings.channel_count),
            block_scans, interval_ns);
        unit->writer = std::make_unique<PublishingWriter>(
            unit->stream.get(), Recording_Layout_Make(unit->request, unit->choice, false),
            &unit->recording);
    }
}

// Each unit's first metadata, and its run on a thread of its own.
// `group_over`: set when a member of a group ends or overflows, which stops
// the others (nothing after it can be recorded as a group); null for units
// side by side.
void Runs_Launch(const KorvexApi& api, const AcquireOptions& acquisition, Units& units,
                 std::atomic<bool>* group_over) {
    for (auto& unit : units) {
        unit->stream->Metadata_Send(unit->metadata);
        const std::optional<int64_t> limit =
            acquisition.duration_s ? Duration_Scans(acquisition, unit->request) : std::nullopt;
        unit->console = std::make_unique<RunConsole>(acquisition, nullptr);
        PublishedUnit* self = unit.get();
        unit->run = std::make_unique<AcquisitionRun>(
            api, unit->session->Id(), acquisition, unit->settings, limit, unit->writer.get(),
            nullptr, unit->console.get(), [self, group_over] {
                // Called on the run's own thread: its overflow is read there.
                if (group_over != nullptr && self->run->Overflowed()) group_over->store(true);
                return Interrupt_Signal() != 0 || (group_over != nullptr && group_over->load());
            });
        unit->writer->Run_Set(unit->run.get());
        unit->thread = std::thread([self, group_over] {
            self->ending = self->run->Finish(self->run->Run());
            if (group_over != nullptr) group_over->store(true);
            if (self->run->Overflowed()) self->stream->Overflow_Note();
            self->stream->Flush();
            self->done = true;
        });
    }
}

// Until every run has ended: the metadata again every --metadata-every
// seconds, and the progress line.
void Runs_Follow(const PublishOptions& options, Units& units, Clock::time_point started) {
    const auto metadata_period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.metadata_every_s));
    auto metadata_at = started + metadata_period;
    while (true) {
        bool all_done = true;
        for (const auto& unit : units) all_done = all_done && unit->done;
        if (all_done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (Clock::now() >= metadata_at) {
            for (auto& unit : units) {
                if (!unit->done) unit->stream->Metadata_Send(unit->metadata);
            }
            metadata_at += metadata_period;
        }
        Progress_Show(units, started);
    }
    for (auto& unit : units) unit->thread.join();
    Console_Progress_Clear();
}

// The end message, sent again a few times: a subscriber whose queue was
// full when it went out may still find room for a later copy, and knows
// then exactly where the stream ended.
void Ends_Send(Units& units) {
    const bool interrupted = Interrupt_Signal() != 0;
    for (int copy = 0; copy < 3; ++copy) {
        if (copy > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
        for (auto& unit : units) {
            nlohmann::ordered_json final_metadata = unit->metadata;
            final_metadata["interrupted"] = interrupted;
            if (copy == 0) unit->stream->Metadata_Send(final_metadata);
            unit->stream->End_Send();
        }
    }
}

// The messages the transport could not deliver, unit by unit: their scans
// are the gaps a recorder finds. True when there were any.
bool Drops_Say(const stream::Delivery& delivery, const PublishOptions& options) {
    if (stream::Endpoint_Is_JetStream(options.bind)) {
        Console_Note("the cluster acknowledged " + std::to_string(delivery.acknowledged) + " of " +
                     std::to_string(delivery.sent) + " messages");
    }
    if (delivery.dropped.empty()) return false;
    std::map<uint16_t, std::pair<uint64_t, uint64_t>> units;  // messages, scans
    for (const auto& dropped : delivery.dropped) {
        auto& [messages, scans] = units[dropped.unit_id];
        ++messages;
        scans += dropped.scans;
    }
    for (const auto& [unit, counts] : units) {
        Console_Warning("unit " + std::to_string(unit) + ": " + std::to_string(counts.first) +
                        " messages (" + std::to_string(counts.second) +
                        " scans) were not confirmed stored: dropped (the backlog was full), "
                        "or still unacknowledged when --drain ran out (then perhaps stored)");
    }
    return true;
}

void Summaries_Say(const Units& units, bool group) {
    for (const auto& unit : units) {
        std::string summary = "published " + std::to_string(unit->stream->Scans_Sent()) +
                              " scans of unit " + std::to_string(unit->id);
        if (unit->run->Trigger_Index() >= 0) {
            summary +=
                "; the triggering scan is scan " + std::to_string(unit->run->Trigger_Index());
        } else {
            summary += "; the trigger did not fire";
        }
        Console_Note(summary);
        if (unit->run->Overflowed()) {
            Console_Warning("unit " + std::to_string(unit->id) +
                            "'s sample memory overflowed: scans were lost" +
                            (group ? "; its group stopped there" : ""));
        }
        if (unit->ending == Ending::EndedEarly) {
            Console_Warning("unit " + std::to_string(unit->id) +
                            ": the acquisition ended before the tool stopped it: the rings "
                            "(--samples) filled before they were fetched, or the unit stopped "
                            "delivering scans");
        }
    }
}

}  // namespace

int Publish_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
                const PublishOptions& options, const std::function<void()>& clock_start) {
    AcquireOptions acquisition = options.acquisition;
    acquisition.continuous = true;
    acquisition.progress = false;
    Units units;
    if (int code = Units_Prepare(values, options, acquisition, &units); code != EXIT_OK) {
        return code;
    }
    std::unique_ptr<stream::Publisher> publisher;
    if (int code = Publisher_Open(options, &publisher); code != EXIT_OK) return code;
    const uint64_t session = Session_Draw();

    for (auto& unit : units) {
        unit->session = std::make_unique<UnitSession>(api, unit->id, simulated);
        if (int code = unit->session->Open(); code != EXIT_OK) return code;
    }

    Interrupt_Watch_Begin();
    if (!Subscribers_Await(options, publisher.get())) return Interrupt_Exit_Code();
    Streams_Make(api, options, publisher.get(), session, units);
    // Every unit starts before any publishes, so that a refused start leaves
    // nothing half-published; and before the clock runs (a group).
    std::vector<int16_t> ids;
    std::vector<AcquisitionRequest> requests;
    for (const auto& unit : units) {
        ids.push_back(unit->session->Id());
        requests.push_back(unit->request);
    }
    if (int code = Group_Start(api, ids, requests, clock_start); code != EXIT_OK) return code;

    const auto started = Clock::now();
    Console_Note("publishing unit" + std::string(units.size() == 1 ? " " : "s ") + options.units +
                 " on " + publisher->Endpoint() + " (session " + stream::Session_Text(session) +
                 "); Ctrl-C stops");
    std::atomic<bool> group_over{false};
    Runs_Launch(api, acquisition, units, options.group ? &group_over : nullptr);
    Runs_Follow(options, units, started);
    Ends_Send(units);
    for (auto& unit : units) api.Memory_Clear(unit->session->Id());
    const stream::Delivery delivery =
        publisher->Finish(std::chrono::milliseconds(static_cast<int64_t>(options.drain_s * 1000)));
    Summaries_Say(units, options.group);
    const bool dropped = Drops_Say(delivery, options);
    return Exit_Code(units, dropped);
}

}  // namespace korvex::tool
