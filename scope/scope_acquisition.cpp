// SPDX-License-Identifier: MIT
#include "scope_acquisition.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "acquisition_request.h"
#include "acquisition_settings.h"
#include "exit_codes.h"
#include "recording_metadata.h"
#include "unit_identity.h"

namespace korvex::scope {
namespace {

constexpr int POSITIONS_MAX = 16;
constexpr int CHANNELS = 16;
constexpr long long INTERVAL_MAX_US = 16777215;
constexpr long long INTERVAL_PER_POSITION_US = 10;  // the unit's pace: 10 us a position

// "range[1] (--channels, list position 1) is 14; ..." from the tool's
// ": range[1] ..." explanation, which follows a status text.
std::string Explained(const std::string& text) {
    return text.rfind(": ", 0) == 0 || text.rfind("; ", 0) == 0 ? text.substr(2) : text;
}

// What the page calls each setting (the controls' own labels).
const tool::FieldNames PAGE_NAMES{.channels = "channels",
                                  .trigger_mode = "sweep",
                                  .level = "trigger level",
                                  .trigger_position = "trigger position",
                                  .clock = "clock",
                                  .interval = "rate",
                                  .rate = "rate",
                                  .pretrigger = "horizontal position",
                                  .samples = "window"};

std::string Ranges_Accepted(const tool::RangeChoice& choice) {
    if (!choice.table) return "ranges 0 to 13";
    std::string text = "ranges ";
    for (const auto& span : choice.table->ranges) {
        text += (span.range > 0 ? ", " : "") + std::to_string(span.range) + " (" + span.name + ")";
    }
    return text;
}

// The page's list of positions: CHANNEL:RANGE pairs the unit has.
bool Channels_Judge(const std::string& text, const tool::RangeChoice& choice,
                    std::vector<tool::ListPosition>* positions, std::string* error) {
    std::string why;
    const std::string accepted =
        "accepted: 1 to 16 CHANNEL:RANGE pairs, channels 0 to 15, " + Ranges_Accepted(choice);
    if (!tool::Channel_List_Parse(text, positions, &why)) {
        *error = "channels: " + why + "; " + accepted;
        return false;
    }
    for (const auto& p : *positions) {
        if (p.channel < 0 || p.channel >= CHANNELS || p.range < 0 ||
            p.range >= ranges::RANGE_COUNT) {
            *error = "channels: " + std::to_string(p.channel) + ":" + std::to_string(p.range) +
                     " is not a channel and range; " + accepted;
            return false;
        }
    }
    if (positions->empty() || positions->size() > POSITIONS_MAX) {
        *error = "channels: " + std::to_string(positions->size()) + " list positions; " + accepted;
        return false;
    }
    return true;
}

}  // namespace

// The run's writer: its scans go to the capture, under the data lock.
// It has no file, so never fails.
class ScopeAcquisition::HistoryWriter final : public tool::SampleWriter {
public:
    explicit HistoryWriter(ScopeAcquisition* scope)
        : SampleWriter(nullptr, tool::RecordingLayout{}, nullptr), scope_(scope) {}

    bool Begin() override { return true; }
    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        std::lock_guard data(scope_->data_);
        scope_->capture_->Append(codes, block_length, delivered);
        scope_->status_.scans += delivered;
        scans_written_ += delivered;
        return true;
    }
    bool End() override { return true; }

private:
    ScopeAcquisition* scope_;
};

ScopeAcquisition::ScopeAcquisition(const KorvexApi& api, int16_t unit, AcquireOptions options,
                                   tool::RangeChoice choice, double window_s,
                                   const ViewSettings& view)
    : CaptureSource(view),
      api_(api),
      unit_(unit),
      choice_(std::move(choice)),
      options_(std::move(options)),
      window_s_(window_s) {
    // The scope fetches for as long as it runs, from the start on.
    options_.continuous = true;
    options_.trigger = "software";
    options_.level.reset();
    options_.pretrigger = 0;
    options_.fire_after_ms.reset();
    options_.trigger_channel = 0;
    options_.samples.reset();
    if (choice_.table) {
        for (const auto& span : choice_.table->ranges) status_.range_table.push_back(span);
    }
}

ScopeAcquisition::~ScopeAcquisition() {
    std::lock_guard lock(control_);
    Run_Stop();
}

bool ScopeAcquisition::Request_Make(const AcquireOptions& options, AcquisitionRequest* request,
                                    std::string* error) const {
    if (tool::Request_Build(options, choice_, request) != tool::EXIT_OK) {
        *error = "the settings could not be understood (the tool's messages say why)";
        return false;
    }
    // A refusal the library's check explains names the page's controls.
    request->names = PAGE_NAMES;
    // The library's own check, where it has one, judges the settings
    // without a unit: a change it refuses leaves the running acquisition be.
    if (api_.Settings_Check == nullptr) return true;
    const SamplingSettings settings = tool::Settings_Record(*request);
    uint16_t verdict = KORVEX_STATUS_OK;
    char text[KORVEX_SETTINGS_TEXT_MAX] = {};
    if (api_.Settings_Check(&settings, &verdict, text, sizeof text) != KORVEX_STATUS_OK ||
        verdict == KORVEX_STATUS_OK) {
        return true;
    }
    *error = Explained(tool::Settings_Refusal_Explain(api_, *request, settings));
    return false;
}

bool ScopeAcquisition::Start(std::string* error) {
    std::lock_guard lock(control_);
    Run_Stop();
    AcquisitionRequest request;
    std::string reason;
    if (!Request_Make(options_, &request, &reason)) {
        *error = tool::Start_Refusal_Text(reason);
        Fail(*error);
        return false;
    }
    const SamplingSettings settings = tool::Settings_Record(request);
    const uint16_t status = api_.Sample_Start(unit_, &settings);
    {
        std::lock_guard data(data_);
        Status_Begin(request);
        status_.state = status == KORVEX_STATUS_OK ? RunState::Waiting : RunState::Failed;
        if (status != KORVEX_STATUS_OK) {
            status_.message = tool::Start_Refusal_Text(api_, status, request, settings);
            *error = status_.message;
            return false;
        }
    }
    AcquireOptions options = options_;
    options.progress = false;  // the page shows the progress
    thread_ = std::jthread(
        [this, options, settings](std::stop_token stop) { Run_Follow(stop, options, settings); });
    return true;
}

void ScopeAcquisition::Status_Begin(const AcquisitionRequest& request) {
    ++status_.run;
    status_.message.clear();
    status_.overflow = false;
    status_.rate_hz = 0.0;
    status_.scans = 0;
    status_.sample_count = request.sample_count;
    status_.interval_us = request.interval_us;
    status_.external_clock = request.clock_source == CLOCK_EXTERNAL;
    status_.window_s = window_s_;
    status_.positions = request.positions;
    status_.scales.clear();
    for (const auto& position : request.positions) {
        const ranges::RangeSpan* span = choice_.volts ? choice_.Span(position.range) : nullptr;
        status_.scales.push_back(span ? std::optional(*span) : std::nullopt);
    }
    rate_.Reset();
    Capture_Begin(0);
}

bool ScopeAcquisition::Stop(std::string*) {
    std::lock_guard lock(control_);
    Run_Stop();
    std::lock_guard data(data_);
    if (status_.state == RunState::Waiting || status_.state == RunState::Triggered) {
        status_.state = RunState::Stopped;
    }
    return true;
}

// The page's acquisition controls, judged in its own words and units
// before the library's check (which speaks of the command line's options).
bool ScopeAcquisition::Change_Judge(const AcquisitionChange& change, AcquireOptions* next,
                                    double* window_s, std::string* error) const {
    std::vector<tool::ListPosition> positions;
    if (change.channels) {
        if (!Channels_Judge(*change.channels, choice_, &positions, error)) return false;
        next->channels = *change.channels;
    } else if (!tool::Channel_List_Parse(next->channels, &positions, error)) {
        return false;
    }
    const long long count = static_cast<long long>(positions.size());
    const double top = 1e6 / static_cast<double>(count * INTERVAL_PER_POSITION_US);
    const double bottom = 1e6 / static_cast<double>(INTERVAL_MAX_US);
    const std::string rates = "accepted: " + Number_Text(bottom) + " Hz to " + Number_Text(top) +
                              " Hz for " + std::to_string(count) + " list position" +
                              (count == 1 ? "" : "s");
    if (change.rate_hz) {
        if (!(*change.rate_hz >= bottom * 0.999999 && *change.rate_hz <= top * 1.000001)) {
            *error = "rate: " + Number_Text(*change.rate_hz) + " Hz; " + rates;
            return false;
        }
        next->rate_hz = *change.rate_hz;
        next->interval_us.reset();
    } else if (!next->external_clock) {
        // A list made longer may leave the rate beyond the unit's pace.
        const long long interval = next->rate_hz ? tool::Interval_From_Rate(*next->rate_hz)
                                                 : next->interval_us.value_or(1000);
        if (interval < count * INTERVAL_PER_POSITION_US) {
            *error = "channels: " + std::to_string(count) + " list positions are too many for " +
                     Number_Text(1e6 / static_cast<double>(interval)) + " Hz; " + rates +
                     " (lower the rate first)";
            return false;
        }
    }
    if (change.window_s) {
        const long long interval = next->rate_hz ? tool::Interval_From_Rate(*next->rate_hz)
                                                 : next->interval_us.value_or(1000);
        const double most = std::min(3600.0, Window_Max_S(interval, static_cast<int>(count)));
        if (!(*change.window_s >= 0.001 && *change.window_s <= most)) {
            *error = "window: " + Number_Text(*change.window_s) + " s; accepted: 0.001 s to " +
                     Number_Text(most) + " s at this rate and list";
            return false;
        }
        *window_s = *change.window_s;
    }
    return true;
}

bool ScopeAcquisition::Acquisition_Change(const AcquisitionChange& change, std::string* error) {
    {
        std::lock_guard lock(control_);
        AcquireOptions next = options_;
        double window_s = window_s_;
        if (!Change_Judge(change, &next, &window_s, error)) return false;
        AcquisitionRequest request;
        if (!Request_Make(next, &request, error)) return false;
        options_ = std::move(next);
        window_s_ = window_s;
    }
    return Start(error);
}

void ScopeAcquisition::Run_Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
    api_.Sampling_Stop(unit_);
    api_.Memory_Clear(unit_);
}

void ScopeAcquisition::Fail(std::string message) {
    std::lock_guard data(data_);
    status_.state = RunState::Failed;
    status_.message = std::move(message);
}

void ScopeAcquisition::Export_Metadata_Fill(recording::RecordingMetadata* metadata) const {
    tool::Unit_Identity_Fill(api_, unit_, metadata);
    metadata->range_table = choice_.source;
}

void ScopeAcquisition::Run_Follow(std::stop_token stop, const AcquireOptions& options,
                                  SamplingSettings settings) {
    HistoryWriter writer(this);
    // Continuous, with no limit and no --timeout: the run goes on until the
    // page stops it, a call fails (reported as it happens) or the unit ends
    // it by itself.
    tool::AcquisitionRun run(api_, unit_, options, settings, std::nullopt, &writer, nullptr, this,
                             [&stop] { return stop.stop_requested(); });
    if (run.Run() != tool::Ending::EndedEarly) return;
    std::lock_guard data(data_);
    status_.state = RunState::Ended;
    status_.rate_hz = 0.0;
    status_.message = "the acquisition ended by itself: the rings filled before they "
                      "were fetched, or the unit stopped delivering scans";
}

void ScopeAcquisition::Failure_Report(const std::string& text) { Fail(text); }

void ScopeAcquisition::Overflow_Report() {
    std::lock_guard data(data_);
    status_.overflow = true;
    // Where the unit lost them is not known: the trace breaks where the
    // loss was seen.
    if (capture_) capture_->Break();
}

void ScopeAcquisition::Trigger_Report() {
    std::lock_guard data(data_);
    if (status_.state == RunState::Waiting) status_.state = RunState::Triggered;
}

void ScopeAcquisition::Poll_Report(const tool::AcquisitionRun&, bool) {
    std::lock_guard data(data_);
    status_.rate_hz = rate_.Mark(RateMeter::Clock::now(), status_.scans);
}

}  // namespace korvex::scope
