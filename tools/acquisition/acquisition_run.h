/* SPDX-License-Identifier: MIT */
// Following one unit's acquisition from an accepted start to its end: waits
// for its scans (Korvex_Scans_Wait, woken by the library's worker), reads its
// status, fetches its scans as they become ready and hands them to a
// SampleWriter in order, without a gap. The acquire command writes a file
// through it; publish runs one per unit, each on a thread of its own, with a
// writer that publishes; the scope runs one on its thread with a writer that
// keeps the scans for its page. What happens on the way goes to a
// RunObserver: the commands say it on the console (run_console.h), the scope
// shows it on its page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "acquire_options.h"
#include "acquisition_settings.h"
#include "korvex_api.h"
#include "output_file.h"
#include "range_choice.h"
#include "sample_writer.h"

namespace korvex::tool {

enum class Ending {
    Complete,      // a normal run fetched its sample_count scans, a --duration run its scans
    TimedOut,      // --timeout: no trigger in time, or the scans stopped coming
    Interrupted,   // the stop condition asked to stop (Ctrl-C; the scope's own stop)
    EndedEarly,    // the library's worker ended the acquisition by itself
    UnitFailed,    // a library call failed
    OutputFailed,  // writing the samples failed
    ReaderGone     // the reader of the output pipe closed it: it has what it wants
};

class AcquisitionRun;

// What a run tells as it goes, each on the thread that runs it.
class RunObserver {
public:
    virtual ~RunObserver() = default;

    // A library call or the writer failed, in the words to show; the run
    // then ends with UnitFailed or OutputFailed (a failed stop in Finish
    // turns only a Complete run into a failed one).
    virtual void Failure_Report(const std::string& text) = 0;
    // The unit's sample memory overflowed, so the scans have a gap; once a run.
    virtual void Overflow_Report() = 0;
    // The trigger fired (or the run found it had, between two polls); once a run.
    virtual void Trigger_Report() {}
    // After every poll that leaves the run going; `waiting`: the unit still
    // waits for its trigger.
    virtual void Poll_Report(const AcquisitionRun& run, bool waiting) {
        static_cast<void>(run);
        static_cast<void>(waiting);
    }
};

// Asked at every poll: true ends the run with Ending::Interrupted.
using StopCondition = std::function<bool()>;

class AcquisitionRun {
public:
    using Clock = std::chrono::steady_clock;

    // `limit`: the scans the output takes; nothing for a --continuous run
    // without --duration, which goes on until it is stopped. `output` is the
    // file behind `writer`; nullptr for a writer that has no file. `options`
    // and what the pointers point to must outlive the run.
    AcquisitionRun(const KorvexApi& api, int16_t unit, const AcquireOptions& options,
                   const SamplingSettings& settings, std::optional<int64_t> limit,
                   SampleWriter* writer, OutputFile* output, RunObserver* observer,
                   StopCondition stop);

    // Runs from the moment the library has accepted the start.
    Ending Run();

    // Stops the unit and empties the rings.
    Ending Finish(Ending ending);

    int64_t Fetched() const { return fetched_; }
    bool Triggered() const { return triggered_; }
    int64_t Trigger_Index() const { return trigger_index_; }
    bool Overflowed() const { return overflow_; }
    std::optional<int64_t> Limit() const { return limit_; }
    const SamplingSettings& Settings() const { return settings_; }
    Clock::time_point Started() const { return started_; }

    // How long --timeout lets the run wait, for the trigger from the start
    // or for the next scan after it: never less than three intervals of the
    // unit's own clock, the least in which its worker can see a scan.
    double Wait_Limit_S() const;

private:
    // How many more scans the output takes.
    int64_t Room() const {
        return limit_ ? *limit_ - fetched_ : std::numeric_limits<int64_t>::max();
    }
    bool Software_Fire(bool* fired, Clock::time_point fire_at);
    bool Status_Poll(uint8_t* state, int32_t* count);
    bool Fetch(int64_t want, int64_t* delivered);
    bool Timed_Out() const;
    Ending Output_Failed();  // after the writer failed: said, unless the reader has gone
    void Trigger_Seen();
    void History_Place();
    std::chrono::milliseconds Settle_Time() const;
    void Scans_Await(uint32_t min_scans, std::chrono::milliseconds limit,
                     std::chrono::milliseconds fallback) const;
    uint32_t Wake_Scans() const;
    std::chrono::milliseconds Wait_Slice(bool fired, Clock::time_point fire_at) const;

    const KorvexApi& api_;
    int16_t unit_;
    const AcquireOptions& options_;
    SamplingSettings settings_;
    SampleWriter* writer_;
    OutputFile* output_;
    RunObserver* observer_;
    StopCondition stop_;
    int positions_;
    std::optional<int64_t> limit_;
    int32_t chunk_;
    std::vector<int16_t> buffer_;

    Ending failure_ = Ending::UnitFailed;  // the kind of the last failed step
    int64_t fetched_ = 0;
    bool triggered_ = false;
    bool first_fetch_pending_ = false;  // no fetch yet since the trigger
    int64_t trigger_index_ = -1;
    bool overflow_ = false;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_scan_at_;  // the trigger, then the latest fetch with scans
};

}  // namespace korvex::tool
