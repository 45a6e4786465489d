/* SPDX-License-Identifier: MIT */
// What the scope's page shows and drives: an acquisition the tool runs
// itself, or one published elsewhere that it only watches. The server asks
// a source for its status and its window of columns, and passes the page's
// controls on to it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "acquisition_settings.h"
#include "decimate.h"
#include "range_table.h"
#include "trace_history.h"

namespace korvex::scope {

enum class RunState {
    Stopped,    // not started, or stopped from the page
    Waiting,    // started, waiting for the trigger
    Triggered,  // the trigger fired: scans are flowing
    Ended,      // the acquisition ended by itself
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
    bool controls = true;  // the page's controls apply (not for a watched stream)
    int run = 0;           // counts the starts; a restart makes a new run
    RunState state = RunState::Stopped;
    std::string message;  // why a run failed or ended, else empty
    bool overflow = false;
    int64_t gaps = 0;      // stretches of scans lost between the unit and here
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
    std::vector<tool::ListPosition> positions;
    // Per position, the range's volts at codes 0 and 4095 where a range
    // table gives them (the page then shows volts); none: codes.
    std::vector<std::optional<ranges::RangeSpan>> scales;
};

// A window's columns for every position, ready to draw.
struct ScopeFrame {
    int run = 0;
    int64_t scans_per_column = 1;
    int64_t trigger_index = 0;                // run index of the triggering scan
    int64_t window_scans = 0;                 // the window's length, full or not
    std::vector<std::vector<Column>> traces;  // per position; the same columns in each
};

// The frame of a window: at most `columns` columns, each as wide as the
// whole window needs (not the scans held so far, so the scale stays put
// while the window fills).
ScopeFrame Frame_Make(const TraceHistory* history, int run, int64_t trigger_index, int columns);

class ScopeSource {
public:
    virtual ~ScopeSource() = default;

    // The page's controls. On refusal each returns false with the reason.
    virtual bool Start(std::string* error) = 0;
    virtual bool Stop(std::string* error) = 0;
    virtual bool Trigger_Change(const TriggerChange& change, std::string* error) = 0;

    virtual ScopeStatus Status() const = 0;
    // The window in at most `columns` columns.
    virtual ScopeFrame Frame(int columns) const = 0;
};

}  // namespace korvex::scope
