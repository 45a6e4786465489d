// SPDX-License-Identifier: MIT
// The acquire command: start a triggered acquisition, follow it by polling,
// fetch its scans as they become ready and write them out.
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
//  - On a stop (Ctrl-C) the unit is stopped and the rings are emptied once
//    the library's worker has ended its last pass.
#include "acquisition_run.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "console.h"
#include "interrupt.h"

namespace korvex::tool {
namespace {

using Clock = AcquisitionRun::Clock;

constexpr auto kPollPeriod = std::chrono::milliseconds(5);
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);
constexpr auto kRateWindow = std::chrono::seconds(2);
constexpr auto kRateShortest = std::chrono::milliseconds(500);
constexpr int32_t kFetchChunk = 65536;  // scans per fetch at most

}  // namespace

AcquisitionRun::AcquisitionRun(const KorvexApi& api, int16_t unit, const AcquireOptions& options,
                               const SamplingSettings& settings, std::optional<int64_t> limit,
                               SampleWriter* writer, OutputFile* output)
    : api_(api),
      unit_(unit),
      options_(options),
      settings_(settings),
      writer_(writer),
      output_(output),
      positions_(settings.channel_count),
      limit_(limit),
      chunk_(std::min<int32_t>(settings.sample_count, kFetchChunk)),
      buffer_(static_cast<std::size_t>(positions_) * static_cast<std::size_t>(chunk_)),
      // Data on the terminal would run into the progress line, however it
      // is drawn: none then.
      show_progress_(options.progress && Console_Progress_Enabled() &&
                     !(output != nullptr && output->To_Stdout() && Stream_Is_Terminal(1))),
      rate_(kRateWindow, kRateShortest) {}

bool AcquisitionRun::Status_Poll(uint8_t* state, int32_t* count) {
    uint8_t overflow = 0;
    const uint16_t status = api_.Status_Read(unit_, state, &overflow, count);
    if (status != KORVEX_STATUS_OK) {
        Console_Error("cannot read the acquisition status: " + api_.Describe(status));
        failure_ = Ending::UnitFailed;
        return false;
    }
    if (overflow != 0 && !overflow_) {
        overflow_ = true;
        Console_Warning("the unit's sample memory overflowed: scans were lost, so the samples "
                        "have a gap (a slower scan rate avoids it)");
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
            Console_Error("cannot fetch samples: " + api_.Describe(status));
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
    failure_ = output_ != nullptr && output_->Reader_Gone() ? Ending::ReaderGone : Ending::OutputFailed;
    if (failure_ == Ending::OutputFailed) Console_Error(writer_->Error());
    return failure_;
}

void AcquisitionRun::Trigger_Seen() {
    if (triggered_) return;
    triggered_ = true;
    last_scan_at_ = Clock::now();
    first_fetch_pending_ = true;
}

// Where the triggering scan stands in the first fetch after the trigger,
// which begins with the pretrigger history: always at index P of it.
void AcquisitionRun::History_Place() {
    trigger_index_ = fetched_ + settings_.pretrigger_count;
    writer_->Trigger_Index_Set(trigger_index_);
}

void AcquisitionRun::Progress_Show(bool waiting) {
    if (!show_progress_) return;
    const auto now = Clock::now();
    // Counted from the first fetch after the trigger, which brings the
    // pretrigger history along: those scans were taken before it.
    if (!waiting && fetched_ > 0) rate_.Count_Add(now, fetched_);
    if (now - progress_at_ < kProgressPeriod) return;
    progress_at_ = now;
    char text[160];
    const double since_start = std::chrono::duration<double>(now - started_).count();
    if (waiting) {
        std::snprintf(text, sizeof text, "waiting for the %s  %.1f s",
                      settings_.clock_source == CLOCK_EXTERNAL ? "external clock and the trigger"
                                                               : "trigger",
                      since_start);
    } else {
        char rate[40] = "";
        if (const auto scans_per_s = rate_.Rate()) {
            std::snprintf(rate, sizeof rate, "  %.0f scans/s", *scans_per_s);
        }
        const auto fetched = static_cast<long long>(fetched_);
        if (limit_) {
            std::snprintf(text, sizeof text, "triggered  %lld of %lld scans%s", fetched,
                          static_cast<long long>(*limit_), rate);
        } else {
            std::snprintf(text, sizeof text, "triggered  %lld scans%s  Ctrl-C stops", fetched,
                          rate);
        }
    }
    std::string line = text;
    if (overflow_) line += "  OVERFLOW: scans lost";
    Console_Progress_Show(line);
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

Ending AcquisitionRun::Run() {
    const bool software = settings_.trigger_mode == TRIGGER_SOFTWARE;
    const auto fire_at = started_ + std::chrono::milliseconds(options_.fire_after_ms.value_or(0));
    bool fired = false;
    while (true) {
        if (Interrupt_Signal() != 0) return Ending::Interrupted;
        const auto now = Clock::now();
        if (software && !fired && now >= fire_at) {
            const uint16_t status = api_.Sampling_Trigger(unit_);
            if (status != KORVEX_STATUS_OK) {
                Console_Error("cannot fire the software trigger: " + api_.Describe(status));
                return Ending::UnitFailed;
            }
            fired = true;
        }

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
        if (options_.timeout_s) {
            const auto waited = [&](Clock::time_point since) {
                return std::chrono::duration<double>(Clock::now() - since).count();
            };
            if (waited(triggered_ ? last_scan_at_ : started_) >= Wait_Limit_S()) {
                return Ending::TimedOut;
            }
        }
        Progress_Show(state == SAMPLING_WAITING);
        // What was written goes to disk even while no scan comes.
        if (!writer_->Flush_If_Due()) return Output_Failed();
        // A full chunk suggests more is waiting; otherwise give the worker time.
        if (delivered < chunk_) std::this_thread::sleep_for(kPollPeriod);
    }
}

Ending AcquisitionRun::Finish(Ending ending) {
    const uint16_t status = api_.Sampling_Stop(unit_);
    if (status != KORVEX_STATUS_OK) {
        Console_Error("cannot stop the unit: " + api_.Describe(status));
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
        std::this_thread::sleep_for(Settle_Time());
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
