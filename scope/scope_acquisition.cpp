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

using Clock = std::chrono::steady_clock;

constexpr auto kPollPeriod = std::chrono::milliseconds(5);
constexpr int32_t kFetchChunk = 65536;
// The window's scans for all positions together, at most: 32 MiB of codes.
// "range[1] (--channels, list position 1) is 14; ..." from the tool's
// ": range[1] ..." explanation, which follows a status text.
std::string Explained(const std::string& text) {
    return text.rfind(": ", 0) == 0 || text.rfind("; ", 0) == 0 ? text.substr(2) : text;
}

constexpr int64_t kWindowSamplesMax = 16 * 1024 * 1024;

}  // namespace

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
        *error = "the acquisition did not start: " + reason;
        Fail(*error);
        return false;
    }
    const SamplingSettings settings = tool::Settings_Record(request);
    const uint16_t status = api_.Sample_Start(unit_, &settings);
    {
        std::lock_guard data(data_);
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
                                                   kWindowSamplesMax / std::max(positions, 1));
        history_ = std::make_unique<TraceHistory>(positions, window);
        status_.state = status == KORVEX_STATUS_OK ? RunState::Waiting : RunState::Failed;
        if (status != KORVEX_STATUS_OK) {
            status_.message = "the acquisition did not start: " + api_.Describe(status);
            if (status == KORVEX_STATUS_BAD_PARAMETER) {
                status_.message += tool::Settings_Refusal_Explain(api_, request, settings);
            }
            *error = status_.message;
            return false;
        }
    }
    chunk_ = std::min<int32_t>(settings.sample_count, kFetchChunk);
    buffer_.assign(
        static_cast<std::size_t>(chunk_) * static_cast<std::size_t>(settings.channel_count), 0);
    const auto fire_after = std::chrono::milliseconds(options_.fire_after_ms.value_or(0));
    thread_ = std::jthread([this, settings, fire_after](std::stop_token stop) {
        Run_Loop(stop, settings, fire_after);
    });
    return true;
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

bool ScopeAcquisition::Fetch(int32_t count, int32_t* delivered) {
    *delivered = 0;
    // The library lays the scans out planar, one block per position, each
    // block as long as the count asked for.
    const int32_t request = std::min(count, chunk_);
    int32_t got = request;
    const uint16_t status = api_.Memory_Read(unit_, buffer_.data(), &got);
    if (status != KORVEX_STATUS_OK) {
        Fail("cannot fetch samples: " + api_.Describe(status));
        return false;
    }
    if (got <= 0) return true;
    *delivered = got;
    std::lock_guard data(data_);
    history_->Append(buffer_.data(), request, got);
    status_.scans = history_->Total();
    return true;
}

void ScopeAcquisition::Run_Loop(std::stop_token stop, SamplingSettings settings,
                                std::chrono::milliseconds fire_after) {
    const bool software = settings.trigger_mode == TRIGGER_SOFTWARE;
    const auto started = Clock::now();
    const auto fire_at = started + fire_after;
    bool fired = false;
    bool triggered = false;
    while (!stop.stop_requested()) {
        const auto now = Clock::now();
        if (software && !fired && now >= fire_at) {
            const uint16_t status = api_.Sampling_Trigger(unit_);
            if (status != KORVEX_STATUS_OK) {
                Fail("cannot fire the software trigger: " + api_.Describe(status));
                return;
            }
            fired = true;
        }
        uint8_t state = SAMPLING_STOPPED;
        uint8_t overflow = 0;
        int32_t count = 0;
        const uint16_t status = api_.Status_Read(unit_, &state, &overflow, &count);
        if (status != KORVEX_STATUS_OK) {
            Fail("cannot read the acquisition status: " + api_.Describe(status));
            return;
        }
        if (overflow != 0) {
            std::lock_guard data(data_);
            status_.overflow = true;
        }
        // Nothing is fetched before the trigger: the rings then hold the
        // pretrigger history, which the first fetch after it delivers.
        if (state == SAMPLING_STOPPED && !triggered && count == settings.sample_count) {
            triggered = true;
        }
        if (state == SAMPLING_TRIGGERED) triggered = true;
        int32_t delivered = 0;
        if (triggered && count > 0 && !Fetch(count, &delivered)) return;
        {
            std::lock_guard data(data_);
            if (triggered && status_.state == RunState::Waiting)
                status_.state = RunState::Triggered;
            status_.rate_hz = rate_.Mark(now, status_.scans);
        }
        if (state == SAMPLING_STOPPED && delivered == 0) {
            std::lock_guard data(data_);
            status_.state = RunState::Ended;
            status_.rate_hz = 0.0;
            status_.message =
                "the acquisition ended by itself: the rings filled before they "
                "were fetched, or the unit stopped delivering scans";
            return;
        }
        if (delivered < chunk_) std::this_thread::sleep_for(kPollPeriod);
    }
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
