// SPDX-License-Identifier: MIT
#include "scope_acquisition.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "acquisition_request.h"
#include "acquisition_settings.h"
#include "exit_codes.h"
#include "trigger_modes.h"

namespace korvex::scope {
namespace {

// The window's scans for all positions together, at most: 32 MiB of codes.
constexpr int64_t WINDOW_SAMPLES_MAX = 16 * 1024 * 1024;

// "range[1] (--channels, list position 1) is 14; ..." from the tool's
// ": range[1] ..." explanation, which follows a status text.
std::string Explained(const std::string& text) {
    return text.rfind(": ", 0) == 0 || text.rfind("; ", 0) == 0 ? text.substr(2) : text;
}

}  // namespace

// The run's writer: its scans go to the page's window, under the data lock.
// It has no file, so never fails.
class ScopeAcquisition::HistoryWriter final : public tool::SampleWriter {
public:
    explicit HistoryWriter(ScopeAcquisition* scope)
        : SampleWriter(nullptr, tool::RecordingLayout{}, nullptr), scope_(scope) {}

    bool Begin() override { return true; }
    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        std::lock_guard data(scope_->data_);
        scope_->history_->Append(codes, block_length, delivered);
        scope_->status_.scans = scope_->history_->Total();
        scans_written_ += delivered;
        return true;
    }
    bool End() override { return true; }

private:
    ScopeAcquisition* scope_;
};

ScopeAcquisition::ScopeAcquisition(const KorvexApi& api, int16_t unit, AcquireOptions options,
                                   tool::RangeChoice choice, double window_s)
    : api_(api),
      unit_(unit),
      choice_(std::move(choice)),
      window_s_(window_s),
      options_(std::move(options)) {
    // The scope fetches for as long as it runs: the ring length is that of
    // a continuous acquisition unless the command line gave one.
    options_.continuous = true;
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
    status_.trigger = options_.trigger;
    status_.level = request.trigger_level;
    status_.pretrigger = request.pretrigger_count;
    status_.trigger_position = request.trigger_channel;
    status_.sample_count = request.sample_count;
    status_.interval_us = request.interval_us;
    status_.external_clock = request.clock_source == CLOCK_EXTERNAL;
    status_.positions = request.positions;
    status_.scales.clear();
    for (const auto& position : request.positions) {
        const ranges::RangeSpan* span = choice_.volts ? choice_.Span(position.range) : nullptr;
        status_.scales.push_back(span ? std::optional(*span) : std::nullopt);
    }
    rate_.Reset();
    const int positions = static_cast<int>(request.positions.size());
    const double per_second = request.interval_us > 0 ? 1e6 / request.interval_us : 1e5;
    const int64_t window = std::clamp<int64_t>(std::llround(window_s_ * per_second), 16,
                                               WINDOW_SAMPLES_MAX / std::max(positions, 1));
    history_ = std::make_unique<TraceHistory>(positions, window);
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
bool ScopeAcquisition::Trigger_Change(const TriggerChange& change, std::string* error) {
    {
        std::lock_guard lock(control_);
        AcquireOptions next = options_;
        if (change.mode) {
            next.trigger = *change.mode;
            // The delayed software trigger belongs to the software mode only.
            if (tool::Trigger_Mode_From_Name(next.trigger) != TRIGGER_SOFTWARE) {
                next.fire_after_ms.reset();
            }
        }
        if (change.level) next.level = std::to_string(*change.level);
        // A level belongs to the level triggers only; the others refuse one.
        if (!tool::Trigger_Mode_Takes_Level(next.trigger)) next.level.reset();
        if (change.pretrigger) next.pretrigger = *change.pretrigger;
        if (change.position) next.trigger_channel = *change.position;
        AcquisitionRequest request;
        if (!Request_Make(next, &request, error)) return false;
        options_ = std::move(next);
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
}

void ScopeAcquisition::Trigger_Report() {
    std::lock_guard data(data_);
    if (status_.state == RunState::Waiting) status_.state = RunState::Triggered;
}

void ScopeAcquisition::Poll_Report(const tool::AcquisitionRun&, bool) {
    std::lock_guard data(data_);
    status_.rate_hz = rate_.Mark(RateMeter::Clock::now(), status_.scans);
}

ScopeStatus ScopeAcquisition::Status() const {
    std::lock_guard data(data_);
    return status_;
}

ScopeFrame ScopeAcquisition::Frame(int columns) const {
    std::lock_guard data(data_);
    return Frame_Make(history_.get(), status_.run, status_.pretrigger, columns);
}

}  // namespace korvex::scope
