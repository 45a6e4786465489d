/* SPDX-License-Identifier: MIT */
// What the scope's page shows and drives: an acquisition the tool runs
// itself, or one published elsewhere that it only watches. The server asks
// a source for its status and its window of columns, and passes the page's
// controls on to it. Both kinds find their trigger in the scans themselves
// (scope_capture.h), so the sweep, trigger, measurements and export are the
// same for both; only the acquisition's own settings differ.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "acquisition_settings.h"
#include "decimate.h"
#include "range_table.h"
#include "scope_capture.h"
#include "trace_measures.h"

namespace korvex::scope {

enum class RunState {
    Stopped,    // not started, or stopped from the page
    Waiting,    // started, no scan yet
    Triggered,  // scans are flowing
    Ended,      // the acquisition ended by itself
    Failed      // the start was refused or a call failed; message says why
};
const char* Run_State_Name(RunState state);

// The page's trigger and sweep controls; each field left empty keeps its
// value. None restarts the acquisition.
struct ViewChange {
    std::optional<std::string> sweep;   // auto, normal, single, roll
    std::optional<std::string> edge;    // rising, falling
    std::optional<double> level;        // volts, or a code where the position has no volts
    std::optional<long long> position;  // the list position watched
    std::optional<double> holdoff_s;
    std::optional<double> pre_percent;  // the trigger's place in the window, 0 to 100
    bool arm = false;                   // single: capture again
};

// The acquisition's own settings; a change restarts it.
struct AcquisitionChange {
    std::optional<std::string> channels;  // CH:RANGE,... in list order
    std::optional<double> rate_hz;
    std::optional<double> window_s;
};

struct ScopeStatus {
    bool controls = true;  // the acquisition's controls apply (not for a watched stream)
    int run = 0;           // counts the starts; a restart makes a new run
    RunState state = RunState::Stopped;
    std::string message;  // why a run failed or ended, else empty
    bool overflow = false;
    int64_t gaps = 0;      // stretches of scans lost between the unit and here
    double rate_hz = 0.0;  // scans per second measured over the last second
    int64_t scans = 0;     // scans fetched in this run
    // The run's settings.
    int64_t sample_count = 0;  // ring length per position
    int64_t interval_us = 0;
    bool external_clock = false;
    double window_s = 0.0;
    std::vector<tool::ListPosition> positions;
    // Per position, the range's volts at codes 0 and 4095 where a range
    // table gives them (the page then shows volts); none: codes.
    std::vector<std::optional<ranges::RangeSpan>> scales;
    // The unit's ranges, for the channel controls; empty without a table.
    std::vector<ranges::RangeSpan> range_table;
    // The sweep.
    ViewSettings view;
    std::string sweep_state;  // ScopeCapture::State
    int64_t captures = 0;
};

// A window's columns for every position, ready to draw, and its measures.
struct ScopeFrame {
    int run = 0;
    int64_t scans_per_column = 1;
    int64_t origin_column_scan = 0;  // column-index units: the scan at x = 0
    int64_t window_scans = 0;        // the window's length, full or not
    bool triggered = false;
    std::vector<std::vector<Column>> traces;  // per position; the same columns in each
    std::vector<int64_t> breaks;              // per gap: the index of the column after it
    std::vector<TraceMeasures> measures;      // per position, on every scan of the window
};

// The frame of the capture's shown window: at most `columns` columns, each
// as wide as the whole window needs (not the scans held so far, so the
// scale stays put while the window fills), their edges counted from x = 0
// so that a held window draws the same in every frame.
ScopeFrame Frame_Make(const ScopeCapture* capture, int run, int columns);

class ScopeSource {
public:
    virtual ~ScopeSource() = default;

    // The page's controls. On refusal each returns false with the reason,
    // naming the control and what it accepts.
    virtual bool Start(std::string* error) = 0;
    virtual bool Stop(std::string* error) = 0;
    virtual bool Acquisition_Change(const AcquisitionChange& change, std::string* error) = 0;
    virtual bool View_Change(const ViewChange& change, std::string* error) = 0;

    virtual ScopeStatus Status() const = 0;
    // The window in at most `columns` columns.
    virtual ScopeFrame Frame(int columns) const = 0;
    // The shown window at full resolution as the CSV `korvex acquire`
    // writes; false with the reason when there is none.
    virtual bool Csv_Export(std::string* text, std::string* error) const = 0;
};

}  // namespace korvex::scope
