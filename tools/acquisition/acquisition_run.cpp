// SPDX-License-Identifier: MIT
// A triggered acquisition from its accepted start on: follow it by waiting,
// fetch its scans as they become ready and hand them to the writer.
//
// How the scans are fetched decides what the output holds:
//  - Before the trigger nothing is fetched: a fetch then would take scans from
//    the rings that the library keeps as pretrigger history.
//  - From the trigger on, the first fetch starts with the P (pretrigger_count)
//    scans before the triggering scan, so the triggering scan is at output
//    index P. Fetching after the trigger keeps the acquisition going, so a
//    normal run stops after sample_count scans and a continuous run fetches
//    for as long as it lasts.
//  - --duration S asks for N = round(S * rate) scans from the triggering scan
//    on (the triggering scan is the first of them), so the output holds
//    P + N scans and the fetches stop at exactly that many.
//  - On a stop (Ctrl-C) Finish stops the unit and empties the rings once
//    the library's worker has ended its last pass.
#include "acquisition_run.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace korvex::tool {
namespace {

using Clock = AcquisitionRun::Clock;

// Without Korvex_Scans_Wait (an older library) the run polls at this period.
constexpr auto POLL_PERIOD = std::chrono::milliseconds(5);
// With it, the longest wait between two looks at the stop condition, the
// timeout, the software trigger's delay and the writer's flush: what keeps
// Ctrl-C and --timeout responsive while no scan comes.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(50);
constexpr int32_t FETCH_CHUNK = 65536;  // scans per fetch at most

}  // namespace

AcquisitionRun::AcquisitionRun(const KorvexApi& api, int16_t unit, const AcquireOptions& options,
                               const SamplingSettings& settings, std::optional<int64_t> limit,
                               SampleWriter* writer, OutputFile* output, RunObserver* observer,
                               StopCondition stop)
    : api_(api),
      unit_(unit),
      options_(options),
      settings_(settings),
      writer_(writer),
      output_(output),
      observer_(observer),
      stop_(std::move(stop)),
      positions_(settings.channel_count),
      limit_(limit),
      chunk_(std::min<int32_t>(settings.sample_count, FETCH_CHUNK)),
      buffer_(static_cast<std::size_t>(positions_) * static_cast<std::size_t>(chunk_)) {}

// Fires the software trigger once its delay has passed.
bool AcquisitionRun::Software_Fire(bool* fired, Clock::time_point fire_at) {
    if (*fired || settings_.trigger_mode != TRIGGER_SOFTWARE || Clock::now() < fire_at) return true;
    const uint16_t status = api_.Sampling_Trigger(unit_);
    if (status != KORVEX_STATUS_OK) {
        observer_->Failure_Report("cannot fire the software trigger: " + api_.Describe(status));
        failure_ = Ending::UnitFailed;
        return false;
    }
    *fired = true;
    return true;
}

bool AcquisitionRun::Status_Poll(uint8_t* state, int32_t* count) {
    uint8_t overflow = 0;
    const uint16_t status = api_.Status_Read(unit_, state, &overflow, count);
    if (status != KORVEX_STATUS_OK) {
        observer_->Failure_Report("cannot read the acquisition status: " + api_.Describe(status));
        failure_ = Ending::UnitFailed;
        return false;
    }
    if (overflow != 0 && !overflow_) {
        overflow_ = true;
        observer_->Overflow_Report();
    }
    return true;
}

bool AcquisitionRun::Fetch(int64_t want, int64_t* delivered) {
    *delivered = 0;
    while (want > 0) {
        const int32_t request = static_cast<int32_t>(std::min<int64_t>(want, chunk_));
        int32_t count = request;
        const uint16_t status = api_.Memory_Read(unit_, buffer_.data(), &count);
        if (status != KORVEX_STATUS_OK) {
            observer_->Failure_Report("cannot fetch samples: " + api_.Describe(status));
            failure_ = Ending::UnitFailed;
            return false;
        }
        if (count <= 0) break;
        if (first_fetch_pending_) {
            first_fetch_pending_ = false;
            History_Place();
        }
        if (!writer_->Scans_Write(buffer_.data(), request, count)) {
            Output_Failed();
            return false;
        }
        last_scan_at_ = Clock::now();
        fetched_ += count;
        *delivered += count;
        want -= count;
        if (count < request) break;
    }
    return true;
}

Ending AcquisitionRun::Output_Failed() {
    failure_ =
        output_ != nullptr && output_->Reader_Gone() ? Ending::ReaderGone : Ending::OutputFailed;
    if (failure_ == Ending::OutputFailed) observer_->Failure_Report(writer_->Error());
    return failure_;
}

void AcquisitionRun::Trigger_Seen() {
    if (triggered_) return;
    triggered_ = true;
    last_scan_at_ = Clock::now();
    first_fetch_pending_ = true;
    observer_->Trigger_Report();
}

// Where the triggering scan stands in the first fetch after the trigger,
// which begins with the pretrigger history: always at index P of it.
void AcquisitionRun::History_Place() {
    trigger_index_ = fetched_ + settings_.pretrigger_count;
    writer_->Trigger_Index_Set(trigger_index_);
}

// Sleeps until `min_scans` are ready, the acquisition ends or `limit` has
// passed, woken by the library's worker; an older library without the wait
// gets a plain sleep of `fallback`. The wait's answer is not needed: the
// status read that follows tells what happened.
void AcquisitionRun::Scans_Await(uint32_t min_scans, std::chrono::milliseconds limit,
                                 std::chrono::milliseconds fallback) const {
    if (api_.Scans_Wait == nullptr) {
        std::this_thread::sleep_for(fallback);
        return;
    }
    uint32_t ready = 0;
    api_.Scans_Wait(unit_, min_scans, static_cast<uint32_t>(std::max<long long>(0, limit.count())),
                    &ready);
}

// The scans worth waking for: after the trigger those of one poll period at
// the unit's own rate, so the writer (a file, a stream, the scope's page)
// gets its blocks as often as it did while the run polled, but no more than
// half the rings, so they never fill while the run sleeps, nor than the
// output still takes; before the trigger, the first scan, which the trigger
// brings. An external clock's rate is unknown: every pass that stores scans.
uint32_t AcquisitionRun::Wake_Scans() const {
    if (!triggered_) return 1;
    int64_t period_scans = 1;
    if (settings_.clock_source == CLOCK_INTERNAL && settings_.interval_us > 0)
        period_scans = std::chrono::microseconds(POLL_PERIOD).count() / settings_.interval_us;
    const int64_t half_rings = std::max<int64_t>(1, settings_.sample_count / 2);
    const int64_t most = std::max<int64_t>(1, std::min({Room(), half_rings, int64_t{chunk_}}));
    return static_cast<uint32_t>(std::clamp<int64_t>(period_scans, 1, most));
}

// The wait's limit: the slice, cut short by the software trigger's time.
std::chrono::milliseconds AcquisitionRun::Wait_Slice(bool fired, Clock::time_point fire_at) const {
    auto slice = WAIT_SLICE;
    if (!fired && settings_.trigger_mode == TRIGGER_SOFTWARE)
        slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(
                                    std::max(Clock::duration::zero(), fire_at - Clock::now())));
    return slice;
}

// How long the library's worker may take to end its last pass after a stop:
// its pause of about 1.1 scan intervals, with room for the transfer.
std::chrono::milliseconds AcquisitionRun::Settle_Time() const {
    const double interval_ms = settings_.interval_us > 0 ? settings_.interval_us / 1000.0 : 0.0;
    const double pause_ms = std::min(interval_ms * 1.1 + 2.0, 370.0);
    return std::chrono::milliseconds(static_cast<long long>(pause_ms) + 30);
}

double AcquisitionRun::Wait_Limit_S() const {
    const double interval_s =
        settings_.clock_source == CLOCK_INTERNAL ? settings_.interval_us / 1e6 : 0.0;
    return std::max(options_.timeout_s.value_or(0.0), 3.0 * interval_s);
}

// --timeout: waited too long for the trigger from the start, or for the
// next scan after it.
bool AcquisitionRun::Timed_Out() const {
    if (!options_.timeout_s) return false;
    const auto since = triggered_ ? last_scan_at_ : started_;
    return std::chrono::duration<double>(Clock::now() - since).count() >= Wait_Limit_S();
}

Ending AcquisitionRun::Run() {
    const auto fire_at = started_ + std::chrono::milliseconds(options_.fire_after_ms.value_or(0));
    bool fired = false;
    while (true) {
        if (stop_()) return Ending::Interrupted;
        if (!Software_Fire(&fired, fire_at)) return failure_;

        uint8_t state = SAMPLING_STOPPED;
        int32_t count = 0;
        if (!Status_Poll(&state, &count)) return failure_;
        int64_t delivered = 0;
        if (state == SAMPLING_TRIGGERED) {
            Trigger_Seen();
            if (!Fetch(std::min<int64_t>(count, Room()), &delivered)) return failure_;
            if (Room() == 0) return Ending::Complete;
        } else if (state == SAMPLING_STOPPED) {
            // The worker has ended by itself. With rings full and nothing
            // fetched, that is a run that triggered and completed between two
            // polls.
            if (!triggered_ && count == settings_.sample_count) Trigger_Seen();
            if (triggered_ && !Fetch(std::min<int64_t>(count, Room()), &delivered)) return failure_;
            if (triggered_ && Room() == 0) return Ending::Complete;
            return Ending::EndedEarly;
        }
        if (Timed_Out()) return Ending::TimedOut;
        observer_->Poll_Report(*this, state == SAMPLING_WAITING);
        // What was written goes to disk even while no scan comes.
        if (!writer_->Flush_If_Due()) return Output_Failed();
        // A full chunk suggests more is waiting; otherwise wait for the worker.
        if (delivered < chunk_) Scans_Await(Wake_Scans(), Wait_Slice(fired, fire_at), POLL_PERIOD);
    }
}

Ending AcquisitionRun::Finish(Ending ending) {
    const uint16_t status = api_.Sampling_Stop(unit_);
    if (status != KORVEX_STATUS_OK) {
        observer_->Failure_Report("cannot stop the unit: " + api_.Describe(status));
        if (ending == Ending::Complete) ending = Ending::UnitFailed;
    }
    if (ending == Ending::Complete || ending == Ending::OutputFailed ||
        ending == Ending::ReaderGone) {
        return ending;
    }

    // The worker ends at the end of its current pass, which may still store a
    // batch. Fetching only after that means no scan is dropped from full
    // rings between two fetches: what comes out is one unbroken stretch.
    while (true) {
        // The wait ends as soon as the worker has stored its last scan.
        Scans_Await(std::numeric_limits<uint32_t>::max(), Settle_Time(), Settle_Time());
        uint8_t state = SAMPLING_STOPPED;
        int32_t count = 0;
        if (!Status_Poll(&state, &count)) return failure_;
        if (count <= 0 || Room() == 0) break;
        int64_t delivered = 0;
        if (!Fetch(std::min<int64_t>(count, Room()), &delivered)) return failure_;
        if (delivered == 0) break;
    }
    return ending;
}

}  // namespace korvex::tool
