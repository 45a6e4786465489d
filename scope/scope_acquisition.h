/* SPDX-License-Identifier: MIT */
// The scope's own acquisition: one unit, run continuously on a thread of its
// own, its scans kept in a sliding window for the page. The page's controls
// start and stop it and change its trigger; a change restarts it, so every
// run has one set of settings from its start to its end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acquisition_settings.h"
#include "commands.h"
#include "decimate.h"
#include "korvex_api.h"
#include "trace_history.h"

namespace korvex::scope {

using tool::AcquireOptions;
using tool::AcquisitionRequest;
using tool::KorvexApi;
using tool::ListPosition;

enum class RunState {
    Stopped,    // not started, or stopped from the page
    Waiting,    // started, waiting for the trigger
    Triggered,  // the trigger fired: scans are flowing
    Ended,      // the library's worker ended the run by itself
    Failed      // the start was refused or a call failed; message says why
};
const char* Run_State_Name(RunState state);

// What the page may change; each field left empty keeps its value.
struct TriggerChange {
    std::optional<std::string> mode;  // software, external, ..., below
    std::optional<long long> level;   // code
    std::optional<long long> pretrigger;
    std::optional<long long> position;  // the list position the level triggers watch
};

struct ScopeStatus {
    int run = 0;  // counts the starts; a restart makes a new run
    RunState state = RunState::Stopped;
    std::string message;  // why a run failed or ended, else empty
    bool overflow = false;
    double rate_hz = 0.0;  // scans per second measured over the last second
    int64_t scans = 0;     // scans fetched in this run
    // The run's settings.
    std::string trigger;
    long long level = 0;
    long long pretrigger = 0;
    long long trigger_position = 0;
    int64_t sample_count = 0;  // ring length per position
    int64_t interval_us = 0;
    bool external_clock = false;
    std::vector<ListPosition> positions;
};

// A window's columns for every position, ready to draw.
struct ScopeFrame {
    int run = 0;
    int64_t scans_per_column = 1;
    int64_t trigger_index = 0;                // run index of the triggering scan
    int64_t window_scans = 0;                 // the window's length, full or not
    std::vector<std::vector<Column>> traces;  // per position; the same columns in each
};

class ScopeAcquisition {
public:
    // `options` as the command line gave them; `window_s` the span of scans
    // the page shows.
    ScopeAcquisition(const KorvexApi& api, int16_t unit, AcquireOptions options, double window_s);
    ~ScopeAcquisition();
    ScopeAcquisition(const ScopeAcquisition&) = delete;
    ScopeAcquisition& operator=(const ScopeAcquisition&) = delete;

    // Starts a run with the current settings (a running one is restarted).
    // On refusal returns false with the reason, naming the field at fault.
    bool Start(std::string* error);
    void Stop();
    // Applies a change and restarts with it. A change the settings checks
    // refuse is refused before the running acquisition is touched.
    bool Trigger_Change(const TriggerChange& change, std::string* error);

    ScopeStatus Status() const;
    // The window in at most `columns` columns.
    ScopeFrame Frame(int columns) const;

private:
    bool Request_Make(const AcquireOptions& options, AcquisitionRequest* request,
                      std::string* error) const;
    void Run_Stop();  // ends the run's thread and the unit's acquisition
    void Run_Loop(std::stop_token stop, SamplingSettings settings,
                  std::chrono::milliseconds fire_after);
    bool Fetch(int32_t count, int32_t* delivered);
    void Fail(std::string message);

    const KorvexApi& api_;
    int16_t unit_;
    double window_s_;

    std::mutex control_;      // one start, stop or change at a time
    AcquireOptions options_;  // the settings of the next start (guarded by control_)
    std::jthread thread_;

    mutable std::mutex data_;  // what the page reads: status and history
    ScopeStatus status_;
    std::unique_ptr<TraceHistory> history_;
    std::deque<std::pair<std::chrono::steady_clock::time_point, int64_t>> rate_marks_;

    std::vector<int16_t> buffer_;  // the run thread's fetch buffer
    int32_t chunk_ = 0;
};

}  // namespace korvex::scope
