// SPDX-License-Identifier: MIT
#include "group_run.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "acquisition_settings.h"
#include "exit_codes.h"

namespace korvex::tool {
namespace {

constexpr auto POLL_PERIOD = std::chrono::milliseconds(5);
constexpr int32_t FETCH_CHUNK = 16384;  // rows per fetch at most

std::string Unit_Name(int16_t unit) { return "unit " + std::to_string(unit); }

}  // namespace

std::optional<std::string> Group_Refusal(const AcquireOptions& options,
                                         const AcquisitionRequest& request) {
    if (request.clock_source != CLOCK_EXTERNAL) {
        // Each unit's own clock drifts from the others' (crystals differ by
        // parts per million), so row r would not be the same instant on
        // every unit, and nothing in the data would show by how much.
        return std::string("-u with several units needs one external clock wired to every unit "
                           "(--clock external): the units' own clocks drift apart, so their rows "
                           "would not line up");
    }
    if (request.trigger_mode != TRIGGER_EXTERNAL && request.trigger_mode != TRIGGER_EXTERNAL_ALT) {
        return std::string(
            "-u with several units needs the trigger line wired to every unit (--trigger "
            "external or external-alt): any other trigger fires on a different scan of each "
            "unit");
    }
    if (options.duration_s) return std::string("--duration needs the internal clock");
    return std::nullopt;
}

int Group_Start(const KorvexApi& api, const std::vector<int16_t>& units,
                const std::vector<AcquisitionRequest>& requests,
                const std::function<void()>& started) {
    for (std::size_t m = 0; m < units.size(); ++m) {
        const int code =
            Acquisition_Start(api, units[m], requests[m], Settings_Record(requests[m]));
        if (code != EXIT_OK) {
            for (std::size_t s = 0; s < m; ++s) {
                api.Sampling_Stop(units[s]);
                api.Memory_Clear(units[s]);
            }
            return code;
        }
    }
    if (started) started();
    return EXIT_OK;
}

GroupRun::GroupRun(const KorvexApi& api, std::vector<int16_t> units, const AcquireOptions& options,
                   const SamplingSettings& settings, std::optional<int64_t> limit,
                   SampleWriter* writer, OutputFile* output, StopCondition stop)
    : api_(api),
      units_(std::move(units)),
      options_(options),
      settings_(settings),
      limit_(limit),
      writer_(writer),
      output_(output),
      stop_(std::move(stop)),
      chunk_(std::min<int32_t>(settings.sample_count, FETCH_CHUNK)),
      buffer_(units_.size() * static_cast<std::size_t>(settings.channel_count) *
              static_cast<std::size_t>(chunk_)) {}

// Every member's state and count; false after a failed read or an
// overflow, which end the run (fault_ says which member).
bool GroupRun::Members_Poll(std::vector<Poll>* polls) {
    for (std::size_t m = 0; m < units_.size(); ++m) {
        uint8_t overflow = 0;
        Poll& poll = (*polls)[m];
        const uint16_t status = api_.Status_Read(units_[m], &poll.state, &overflow, &poll.count);
        if (status != KORVEX_STATUS_OK) {
            fault_ = Unit_Name(units_[m]) +
                     ": cannot read the acquisition status: " + api_.Describe(status);
            return false;
        }
        if (overflow != 0) {
            // Its scans after the gap are later edges than the other
            // members' at the same row: nothing more is fetched from anyone.
            overflow_ = true;
            fault_ = Unit_Name(units_[m]) +
                     "'s sample memory overflowed: the group stops before the scans it lost";
            return false;
        }
    }
    return true;
}

// `rows` rows of every member, as one planar block per fetch: member m's
// positions follow member m - 1's.
bool GroupRun::Rows_Fetch(int64_t rows) {
    const int32_t positions = settings_.channel_count;
    while (rows > 0) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(rows, chunk_));
        for (std::size_t m = 0; m < units_.size(); ++m) {
            int32_t count = n;
            int16_t* base = buffer_.data() + m * static_cast<std::size_t>(positions) * n;
            const uint16_t status = api_.Memory_Read(units_[m], base, &count);
            if (status != KORVEX_STATUS_OK || count != n) {
                // After the trigger a member's unread scans only grow, so a
                // short delivery is a fault of the member, not a race.
                fault_ =
                    Unit_Name(units_[m]) + ": cannot fetch its scans: " +
                    (status != KORVEX_STATUS_OK ? api_.Describe(status)
                                                : "it delivered " + std::to_string(count) +
                                                      " of the " + std::to_string(n) + " it held");
                return false;
            }
        }
        if (!writer_->Scans_Write(buffer_.data(), n, n)) return false;
        fetched_ += n;
        rows -= n;
        last_row_at_ = Clock::now();
    }
    return true;
}

Ending GroupRun::Output_Failed() {
    if (output_ != nullptr && output_->Reader_Gone()) return Ending::ReaderGone;
    fault_ = writer_->Error();
    return Ending::OutputFailed;
}

bool GroupRun::Timed_Out() const {
    if (!options_.timeout_s) return false;
    const auto since = triggered_ ? last_row_at_ : started_;
    return std::chrono::duration<double>(Clock::now() - since).count() >= *options_.timeout_s;
}

Ending GroupRun::Run() {
    std::vector<Poll> polls(units_.size());
    while (true) {
        if (stop_()) return Ending::Interrupted;
        if (!Members_Poll(&polls)) return overflow_ ? Ending::EndedEarly : Ending::UnitFailed;
        bool all_triggered = true;
        std::vector<std::size_t> ended;  // members whose acquisition ended
        int64_t ready = std::numeric_limits<int64_t>::max();
        for (std::size_t m = 0; m < polls.size(); ++m) {
            const Poll& poll = polls[m];
            // Ended with full rings and nothing fetched: it triggered and
            // completed between two polls.
            const bool stopped = poll.state == SAMPLING_STOPPED;
            const bool member_triggered =
                poll.state == SAMPLING_TRIGGERED ||
                (stopped && (triggered_ || poll.count == settings_.sample_count));
            if (stopped && !member_triggered) {
                fault_ = Unit_Name(units_[m]) +
                         " ended its acquisition before the trigger (unplugged or lost)";
                return Ending::EndedEarly;
            }
            if (stopped) ended.push_back(m);
            all_triggered = all_triggered && member_triggered;
            ready = std::min<int64_t>(ready, poll.count);
        }
        int64_t rows = 0;
        if (all_triggered) {
            if (!triggered_) {
                triggered_ = true;
                trigger_index_ = settings_.pretrigger_count;
                writer_->Trigger_Index_Set(trigger_index_);
                last_row_at_ = Clock::now();
            }
            rows = std::min(ready, Room());
            if (!Rows_Fetch(rows)) return fault_.empty() ? Output_Failed() : Ending::UnitFailed;
            if (Room() == 0) return Ending::Complete;
            // A member that ended ends the run once every row it held is
            // out; until then the others catch up with it.
            const auto spent = std::find_if(ended.begin(), ended.end(),
                                            [&](std::size_t m) { return polls[m].count == rows; });
            if (spent != ended.end()) {
                const bool full = polls[*spent].count == settings_.sample_count;
                fault_ = Unit_Name(units_[*spent]) + " ended its acquisition after row " +
                         std::to_string(fetched_ - 1) +
                         (full ? ": its rings (--samples) filled before they were fetched"
                               : ": it stopped delivering scans (unplugged or lost)");
                return Ending::EndedEarly;
            }
        }
        if (Timed_Out()) return Ending::TimedOut;
        if (!writer_->Flush_If_Due()) return Output_Failed();
        if (rows < chunk_) std::this_thread::sleep_for(POLL_PERIOD);
    }
}

Ending GroupRun::Finish(Ending ending) {
    for (const int16_t unit : units_) {
        const uint16_t status = api_.Sampling_Stop(unit);
        if (status != KORVEX_STATUS_OK && fault_.empty()) {
            fault_ = Unit_Name(unit) + ": cannot stop the unit: " + api_.Describe(status);
            if (ending == Ending::Complete) ending = Ending::UnitFailed;
        }
    }
    if ((ending != Ending::Interrupted && ending != Ending::TimedOut) || !triggered_) return ending;
    // The rows every member holds at the stop (a last batch its worker may
    // still store is left: the rows stay aligned either way).
    std::vector<Poll> polls(units_.size());
    if (!Members_Poll(&polls)) return ending;
    int64_t ready = Room();
    for (const Poll& poll : polls) ready = std::min<int64_t>(ready, poll.count);
    if (!Rows_Fetch(ready) && fault_.empty()) return Output_Failed();
    return ending;
}

}  // namespace korvex::tool
