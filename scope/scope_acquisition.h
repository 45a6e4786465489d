/* SPDX-License-Identifier: MIT */
// The scope's own acquisition: one unit, run continuously on a thread of its
// own by the tool's AcquisitionRun, its scans kept in a sliding window for
// the page and what the run reports turned into the page's status. The
// page's controls start and stop it and change its trigger; a change
// restarts it, so every run has one set of settings from its start to its
// end.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "acquire_options.h"
#include "acquisition_run.h"
#include "acquisition_settings.h"
#include "korvex_api.h"
#include "range_choice.h"
#include "rate_meter.h"
#include "scope_source.h"
#include "trace_history.h"

namespace korvex::scope {

using tool::AcquireOptions;
using tool::AcquisitionRequest;
using tool::KorvexApi;

class ScopeAcquisition : public ScopeSource, private tool::RunObserver {
public:
    // `options` as the command line gave them; `window_s` the span of scans
    // the page shows.
    // `choice`: the unit's range table, if any (volts on the page, levels in
    // volts on the command line).
    ScopeAcquisition(const KorvexApi& api, int16_t unit, AcquireOptions options,
                     tool::RangeChoice choice, double window_s);
    ~ScopeAcquisition() override;
    ScopeAcquisition(const ScopeAcquisition&) = delete;
    ScopeAcquisition& operator=(const ScopeAcquisition&) = delete;

    // Starts a run with the current settings (a running one is restarted).
    // On refusal returns false with the reason, naming the field at fault.
    bool Start(std::string* error) override;
    bool Stop(std::string* error) override;
    // Applies a change and restarts with it. A change the settings checks
    // refuse is refused before the running acquisition is touched.
    bool Trigger_Change(const TriggerChange& change, std::string* error) override;

    ScopeStatus Status() const override;
    ScopeFrame Frame(int columns) const override;

private:
    class HistoryWriter;  // the run's writer: its scans go to history_

    bool Request_Make(const AcquireOptions& options, AcquisitionRequest* request,
                      std::string* error) const;
    // A new run's status and history, under data_.
    void Status_Begin(const AcquisitionRequest& request);
    void Run_Stop();  // ends the run's thread and the unit's acquisition
    // The run's thread: `options` its own, as a change may replace options_.
    void Run_Follow(std::stop_token stop, const AcquireOptions& options, SamplingSettings settings);
    void Fail(std::string message);

    // What the run reports, on its thread.
    void Failure_Report(const std::string& text) override;
    void Overflow_Report() override;
    void Trigger_Report() override;
    void Poll_Report(const tool::AcquisitionRun& run, bool waiting) override;

    const KorvexApi& api_;
    int16_t unit_;
    tool::RangeChoice choice_;
    double window_s_;

    std::mutex control_;      // one start, stop or change at a time
    AcquireOptions options_;  // the settings of the next start (guarded by control_)
    std::jthread thread_;

    mutable std::mutex data_;  // what the page reads: status and history
    ScopeStatus status_;
    std::unique_ptr<TraceHistory> history_;
    RateMeter rate_;
};

}  // namespace korvex::scope
