/* SPDX-License-Identifier: MIT */
// Following one unit's acquisition from an accepted start to its end: polls
// its status, fetches its scans as they become ready and hands them to a
// SampleWriter in order, without a gap. The acquire command writes a file
// through it; publish runs one per unit, each on a thread of its own, with a
// writer that publishes.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "acquisition_settings.h"
#include "acquire_options.h"
#include "korvex_api.h"
#include "output_file.h"
#include "progress_rate.h"
#include "range_choice.h"
#include "sample_writer.h"

namespace korvex::tool {

enum class Ending {
    Complete,     // a normal run fetched its sample_count scans, a --duration run its scans
    TimedOut,     // --timeout: no trigger in time, or the scans stopped coming
    Interrupted,  // Ctrl-C
    EndedEarly,   // the library's worker ended the acquisition by itself
    UnitFailed,   // a library call failed
    OutputFailed,  // writing the samples failed
    ReaderGone     // the reader of the output pipe closed it: it has what it wants
};

class AcquisitionRun {
public:
    using Clock = std::chrono::steady_clock;

    // `limit`: the scans the output takes; nothing for a --continuous run
    // without --duration, which goes on until it is stopped. `output` is the
    // file behind `writer`; nullptr for a writer that has no file.
    AcquisitionRun(const KorvexApi& api, int16_t unit, const AcquireOptions& options,
                   const SamplingSettings& settings, std::optional<int64_t> limit,
                   SampleWriter* writer, OutputFile* output);

    // Runs from the moment the library has accepted the start.
    Ending Run();

    // Stops the unit and empties the rings.
    Ending Finish(Ending ending);

    int64_t Fetched() const { return fetched_; }
    bool Triggered() const { return triggered_; }
    int64_t Trigger_Index() const { return trigger_index_; }
    bool Overflowed() const { return overflow_; }

    // How long --timeout lets the run wait, for the trigger from the start
    // or for the next scan after it: never less than three intervals of the
    // unit's own clock, the least in which its worker can see a scan.
    double Wait_Limit_S() const;

private:
    // How many more scans the output takes.
    int64_t Room() const {
        return limit_ ? *limit_ - fetched_ : std::numeric_limits<int64_t>::max();
    }
    bool Status_Poll(uint8_t* state, int32_t* count);
    bool Fetch(int64_t want, int64_t* delivered);
    Ending Output_Failed();  // after the writer failed: said, unless the reader has gone
    void Trigger_Seen();
    void History_Place();
    void Progress_Show(bool waiting);
    std::chrono::milliseconds Settle_Time() const;

    const KorvexApi& api_;
    int16_t unit_;
    const AcquireOptions& options_;
    SamplingSettings settings_;
    SampleWriter* writer_;
    OutputFile* output_;
    int positions_;
    std::optional<int64_t> limit_;
    int32_t chunk_;
    std::vector<int16_t> buffer_;
    bool show_progress_;
    ProgressRate rate_;

    Ending failure_ = Ending::UnitFailed;  // the kind of the last failed step
    int64_t fetched_ = 0;
    bool triggered_ = false;
    bool first_fetch_pending_ = false;  // no fetch yet since the trigger
    int64_t trigger_index_ = -1;
    bool overflow_ = false;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_scan_at_;  // the trigger, then the latest fetch with scans
    Clock::time_point progress_at_;
};

}  // namespace korvex::tool
