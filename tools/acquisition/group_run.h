/* SPDX-License-Identifier: MIT */
// Several units as one acquisition: members wired to one external clock and
// one external trigger, started before the clock runs, their scans fetched
// as aligned rows. Row r of every member is the same clock edge: nothing is
// fetched until every member has triggered, so each member's first fetch
// begins with its P pretrigger scans and the triggering scan is row P of
// all; after that every fetch takes from each member only the count that
// every member holds. A member's overflow or end (its unit lost, its rings
// full) ends the group's run: the rows that every member delivered before
// it are written, no row after, and the member is named.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "acquire_options.h"
#include "acquisition_request.h"
#include "acquisition_run.h"
#include "korvex_api.h"
#include "output_file.h"
#include "sample_writer.h"

namespace korvex::tool {

// Why a group cannot run with these options, if it cannot: only one
// external clock and one trigger line wired to every member line its rows
// up.
std::optional<std::string> Group_Refusal(const AcquireOptions& options,
                                         const AcquisitionRequest& request);

// Starts every member (`units[m]` with `requests[m]`) before the clock runs,
// then calls `started` (the simulated line's clock starts there), so that
// scan k of every member is the same clock edge. A refused start stops and
// clears the members already started; EXIT_OK or the exit code.
int Group_Start(const KorvexApi& api, const std::vector<int16_t>& units,
                const std::vector<AcquisitionRequest>& requests,
                const std::function<void()>& started);

class GroupRun {
public:
    using Clock = std::chrono::steady_clock;

    // `units`: the members in the order of the file's positions, each
    // started with `settings`. `limit`: rows to write, none for a
    // --continuous run. What the references point to must outlive the run.
    GroupRun(const KorvexApi& api, std::vector<int16_t> units, const AcquireOptions& options,
             const SamplingSettings& settings, std::optional<int64_t> limit, SampleWriter* writer,
             OutputFile* output, StopCondition stop);

    // Runs from the moment every member has accepted its start.
    Ending Run();
    // Stops every member; after a stop or a timeout writes the aligned rows
    // still in the rings.
    Ending Finish(Ending ending);

    int64_t Fetched() const { return fetched_; }
    int64_t Trigger_Index() const { return trigger_index_; }
    bool Overflowed() const { return overflow_; }
    // What ended the run early or failed, naming the member; empty if none.
    const std::string& Fault() const { return fault_; }

private:
    struct Poll {
        uint8_t state = SAMPLING_STOPPED;
        int32_t count = 0;
    };
    int64_t Room() const {
        return limit_ ? *limit_ - fetched_ : std::numeric_limits<int64_t>::max();
    }
    bool Members_Poll(std::vector<Poll>* polls);
    bool Rows_Fetch(int64_t rows);
    bool Timed_Out() const;
    Ending Output_Failed();

    const KorvexApi& api_;
    std::vector<int16_t> units_;
    const AcquireOptions& options_;
    SamplingSettings settings_;
    std::optional<int64_t> limit_;
    SampleWriter* writer_;
    OutputFile* output_;
    StopCondition stop_;
    int32_t chunk_;
    std::vector<int16_t> buffer_;  // one fetch of every member, planar

    std::string fault_;
    int64_t fetched_ = 0;
    bool triggered_ = false;
    int64_t trigger_index_ = -1;
    bool overflow_ = false;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_row_at_;
};

}  // namespace korvex::tool
