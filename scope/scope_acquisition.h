/* SPDX-License-Identifier: MIT */
// The scope's own acquisition: one unit, run continuously on a thread of its
// own by the tool's AcquisitionRun, started at once (the software trigger,
// no pretrigger history) so that its rings only bridge the time between two
// fetches; the trigger is found in the scans (scope_capture.h). A change of
// channels, ranges, rate or window restarts it, so every run has one set of
// settings from its start to its end; a change of the sweep or trigger does
// not.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "acquire_options.h"
#include "acquisition_run.h"
#include "acquisition_settings.h"
#include "capture_source.h"
#include "korvex_api.h"
#include "range_choice.h"
#include "rate_meter.h"

namespace korvex::scope {

using tool::AcquireOptions;
using tool::AcquisitionRequest;
using tool::KorvexApi;

class ScopeAcquisition : public CaptureSource, private tool::RunObserver {
public:
    // `options` as the command line gave them, less the trigger (the
    // scope's own, in `view`); `window_s` the span of scans the page shows.
    // `choice`: the unit's range table, if any (volts on the page).
    ScopeAcquisition(const KorvexApi& api, int16_t unit, AcquireOptions options,
                     tool::RangeChoice choice, double window_s, const ViewSettings& view);
    ~ScopeAcquisition() override;
    ScopeAcquisition(const ScopeAcquisition&) = delete;
    ScopeAcquisition& operator=(const ScopeAcquisition&) = delete;

    // Starts a run with the current settings (a running one is restarted).
    // On refusal returns false with the reason.
    bool Start(std::string* error) override;
    bool Stop(std::string* error) override;
    // Applies a change and restarts with it. A change refused is refused
    // before the running acquisition is touched.
    bool Acquisition_Change(const AcquisitionChange& change, std::string* error) override;

private:
    class HistoryWriter;  // the run's writer: its scans go to the capture

    bool Request_Make(const AcquireOptions& options, AcquisitionRequest* request,
                      std::string* error) const;
    bool Change_Judge(const AcquisitionChange& change, AcquireOptions* next, double* window_s,
                      std::string* error) const;
    // A new run's status and capture, under data_.
    void Status_Begin(const AcquisitionRequest& request);
    void Run_Stop();  // ends the run's thread and the unit's acquisition
    // The run's thread: `options` its own, as a change may replace options_.
    void Run_Follow(std::stop_token stop, const AcquireOptions& options, SamplingSettings settings);
    void Fail(std::string message);
    void Export_Metadata_Fill(recording::RecordingMetadata* metadata) const override;

    // What the run reports, on its thread.
    void Failure_Report(const std::string& text) override;
    void Overflow_Report() override;
    void Trigger_Report() override;
    void Poll_Report(const tool::AcquisitionRun& run, bool waiting) override;

    const KorvexApi& api_;
    int16_t unit_;
    tool::RangeChoice choice_;

    std::mutex control_;      // one start, stop or change at a time
    AcquireOptions options_;  // the settings of the next start (guarded by control_)
    double window_s_;         // (guarded by control_)
    std::jthread thread_;

    RateMeter rate_;  // under data_
};

}  // namespace korvex::scope
