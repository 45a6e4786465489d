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
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "acquisition_run.h"
#include "acquisition_settings.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "library_loader.h"
#include "output_file.h"
#include "progress_rate.h"
#include "recording_metadata.h"
#include "recording_setup.h"
#include "sample_formats.h"
#include "unit_identity.h"
#include "unit_session.h"

namespace korvex::tool {
namespace {

using Clock = AcquisitionRun::Clock;

constexpr auto kPollPeriod = std::chrono::milliseconds(5);
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);
constexpr auto kRateWindow = std::chrono::seconds(2);
constexpr auto kRateShortest = std::chrono::milliseconds(500);
constexpr int32_t kFetchChunk = 65536;  // scans per fetch at most
constexpr long long kDefaultSamples = 1000;

int Usage(const std::string& text) {
    Console_Error(text);
    return EXIT_USAGE;
}

std::string Rate_Text(long long interval_us) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld \u00b5s, %.1f Hz", interval_us, 1e6 / interval_us);
    return text;
}

// A level in volts becomes the code of the watched position's range.
int Level_Code(const AcquireOptions& options, const RangeChoice& choice,
               AcquisitionRequest* request) {
    request->trigger_level = 2048;
    if (!options.level) return EXIT_OK;
    LevelText level;
    std::string error;
    if (!Level_Parse(*options.level, &level, &error)) return Usage("--level: " + error);
    if (!level.in_volts) {
        request->trigger_level = level.code;
        return EXIT_OK;
    }
    if (!choice.table) {
        return Usage("--level " + *options.level + ": volts need a range table (--ranges FILE); "
                     "or give the level as a code, 1 to 4094");
    }
    const long long position = options.trigger_channel;
    if (position < 0 || position >= static_cast<long long>(request->positions.size())) {
        return Usage("--level " + *options.level + ": --trigger-channel " + std::to_string(position) +
                     " is not a list position (0 to " +
                     std::to_string(request->positions.size() - 1) + "), so it has no range");
    }
    const long long range = request->positions[static_cast<std::size_t>(position)].range;
    const ranges::RangeSpan* span = choice.Span(range);
    if (span == nullptr) return EXIT_OK;  // the range itself is refused before the level
    const auto code = ranges::Volts_Code(*span, level.volts);
    if (!code) {
        return Usage("--level " + *options.level + " is outside range " + std::to_string(range) +
                     " (" + span->name + ") of list position " + std::to_string(position) + ": " +
                     recording::Double_Text(ranges::Span_Low(*span)) + " V to " +
                     recording::Double_Text(ranges::Span_High(*span)) + " V");
    }
    request->trigger_level = *code;
    return EXIT_OK;
}

}  // namespace

int Request_Build(const AcquireOptions& options, const RangeChoice& choice,
                  AcquisitionRequest* request) {
    std::string error;
    if (!Channel_List_Parse(options.channels, &request->positions, &error)) {
        return Usage("--channels: " + error);
    }
    const auto mode = Trigger_Mode_From_Name(options.trigger);
    if (!mode) return Usage("--trigger " + options.trigger + ": unknown mode");
    request->trigger_mode = *mode;
    if (options.fire_after_ms && *mode != TRIGGER_SOFTWARE) {
        return Usage("--fire-after needs --trigger software");
    }
    if (options.level && *mode < TRIGGER_RISING) {
        return Usage("--level needs a level trigger: --trigger rising, falling, above or below");
    }
    if (options.timeout_s) {
        const double timeout = *options.timeout_s;
        if (!(timeout > 0.0) || !std::isfinite(timeout)) {
            return Usage("--timeout must be above 0 seconds");
        }
        if (options.fire_after_ms && *options.fire_after_ms >= timeout * 1000.0) {
            return Usage("--fire-after " + std::to_string(*options.fire_after_ms) +
                         " ms would fire after the --timeout has passed");
        }
    }
    request->trigger_channel = options.trigger_channel;
    if (int code = Level_Code(options, choice, request); code != EXIT_OK) return code;
    request->clock_source = options.external_clock ? CLOCK_EXTERNAL : CLOCK_INTERNAL;
    if (options.rate_hz) {
        const double rate = *options.rate_hz;
        if (!(rate > 0.0) || !std::isfinite(rate)) return Usage("--rate must be above 0");
        request->interval_us = Interval_From_Rate(rate);
        request->interval_from_rate = true;
        const long long interval = request->interval_us;
        if (interval > 0 && interval <= 16777215 && 1e6 / static_cast<double>(interval) != rate) {
            char given[32];
            std::snprintf(given, sizeof given, "%g", rate);
            if (options.exact_rate) {
                return Usage(std::string("--rate ") + given + " cannot be kept exactly: the unit's "
                             "interval is whole microseconds, and the nearest is " +
                             Rate_Text(interval) + " (without --exact-rate that is taken)");
            }
            Console_Note(std::string("--rate ") + given + " becomes the interval the unit keeps: " +
                         Rate_Text(interval));
        }
    } else {
        request->interval_us = options.interval_us.value_or(1000);
    }
    request->pretrigger_count = options.pretrigger;
    if (options.samples) {
        request->sample_count = *options.samples;
    } else if (options.continuous || options.duration_s) {
        // A continuous run fetches as it goes; rings of two seconds of scans
        // leave room for a slow disk or a busy machine.
        const double per_second = request->interval_us > 0 ? 1e6 / request->interval_us : 1e5;
        request->sample_count = std::clamp<long long>(std::llround(2.0 * per_second),
                                                      kDefaultSamples, 10000000);
        request->sample_count = std::max(request->sample_count, request->pretrigger_count + 1);
    } else {
        request->sample_count = kDefaultSamples;
    }
    if (options.duration_s) {
        if (!(*options.duration_s > 0.0) || !std::isfinite(*options.duration_s)) {
            return Usage("--duration must be above 0 seconds");
        }
        if (options.external_clock) {
            return Usage("--duration counts scans at the unit's rate, which the external clock "
                         "does not tell: give --samples, or --continuous and stop with Ctrl-C");
        }
    }
    return EXIT_OK;
}

std::optional<int64_t> Duration_Scans(const AcquireOptions& options,
                                      const AcquisitionRequest& request) {
    if (!options.duration_s || request.interval_us <= 0) return std::nullopt;
    const double rate = 1e6 / static_cast<double>(request.interval_us);
    const double after = std::round(*options.duration_s * rate);
    return request.pretrigger_count + static_cast<int64_t>(std::min(after, 9e18));
}

namespace {

// "interrupted" (Ctrl-C) or "stopped by SIGTERM", for the closing note.
std::string Stop_Cause() {
    return Interrupt_Signal() == SIGTERM ? "stopped by SIGTERM" : "interrupted";
}

std::string Seconds_Text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

int Format_Choose(const AcquireOptions& options, SampleFormat* format) {
    if (auto fault = Sample_Format_Choose(options.format.value_or(""), options.output, format)) {
        return Usage(*fault);
    }
    if (*format == SampleFormat::Hdf5 && options.output == "-") {
        return Usage("an HDF5 file cannot go to stdout: give --output FILE.h5");
    }
    if (*format != SampleFormat::Csv && options.output == "-" && Stream_Is_Terminal(1)) {
        return Usage("binary samples would go to the terminal: give --output FILE or redirect stdout");
    }
    return EXIT_OK;
}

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
            failure_ = output_ != nullptr && output_->Reader_Gone() ? Ending::ReaderGone
                                                                     : Ending::OutputFailed;
            if (failure_ == Ending::OutputFailed) Console_Error(writer_->Error());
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

int Acquisition_Start(const KorvexApi& api, int16_t unit, const AcquisitionRequest& request,
                      const SamplingSettings& settings) {
    const uint16_t status = api.Sample_Start(unit, &settings);
    if (status == KORVEX_STATUS_OK) return EXIT_OK;
    std::string text = "the acquisition did not start: " + api.Describe(status);
    if (status == KORVEX_STATUS_BAD_PARAMETER) text += Settings_Refusal_Explain(api, request, settings);
    Console_Error(text);
    return Status_Exit_Code(status);
}

int Acquire_Request_Build(const AcquireOptions& options, const RangeChoice& choice,
                          AcquisitionRequest* request) {
    return Request_Build(options, choice, request);
}

int Acquire_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
                const AcquireOptions& options) {
    RangeChoice choice;
    if (int code = Range_Choice_Make(values, options.unit, &choice); code != EXIT_OK) {
        return code;
    }
    AcquisitionRequest request;
    if (int code = Request_Build(options, choice, &request); code != EXIT_OK) return code;
    SampleFormat format = SampleFormat::Csv;
    if (int code = Format_Choose(options, &format); code != EXIT_OK) return code;

    OutputFile output;
    std::string error;
    if (format == SampleFormat::Hdf5 ? !output.Reserve(options.output, &error)
                                     : !output.Open(options.output, format != SampleFormat::Csv,
                                                    &error)) {
        Console_Error(error);
        return EXIT_OUTPUT;
    }

    UnitSession unit(api, options.unit, simulated);
    if (int code = unit.Open(); code != EXIT_OK) return code;

    recording::RecordingMetadata metadata = Recording_Metadata_Make(request, choice, format);
    Unit_Identity_Fill(api, unit.Id(), &metadata);
    const RecordingLayout layout = Recording_Layout_Make(request, choice, options.header_comments);

    Interrupt_Watch_Begin();
    const SamplingSettings settings = Settings_Record(request);
    metadata.start_time_utc = recording::Utc_Time_Text(std::chrono::system_clock::now());
    if (int code = Acquisition_Start(api, unit.Id(), request, settings); code != EXIT_OK) {
        return code;
    }

    std::unique_ptr<SampleWriter> writer = Sample_Writer_Make(format, &output, layout, &metadata);
    const bool continuous = options.continuous || options.duration_s.has_value();
    const std::optional<int64_t> limit =
        options.duration_s ? Duration_Scans(options, request)
                           : continuous ? std::nullopt : std::optional<int64_t>(settings.sample_count);
    AcquisitionRun run(api, unit.Id(), options, settings, limit, writer.get(), &output);
    Ending ending = Ending::OutputFailed;
    if (writer->Begin()) {
        ending = run.Finish(run.Run());
    } else {
        if (!output.Reader_Gone()) Console_Error(writer->Error());
        ending = run.Finish(output.Reader_Gone() ? Ending::ReaderGone : Ending::OutputFailed);
    }
    Console_Progress_Clear();
    api.Memory_Clear(unit.Id());

    if (ending == Ending::OutputFailed || ending == Ending::ReaderGone) {
        writer.reset();
        output.Discard();
        // A reader that closed the pipe has all it wanted, as with any shell
        // tool: nothing to say, and no failure.
        return ending == Ending::ReaderGone ? EXIT_OK : EXIT_OUTPUT;
    }
    metadata.scans = run.Fetched();
    metadata.overflow = run.Overflowed();
    metadata.interrupted = ending == Ending::Interrupted;
    if (run.Trigger_Index() >= 0) metadata.trigger_index = run.Trigger_Index();
    if (!writer->End() || !output.Commit(&error)) {
        if (output.Reader_Gone()) return EXIT_OK;
        if (error.empty()) error = writer->Error();
        Console_Error(error);
        return EXIT_OUTPUT;
    }
    // A sidecar goes beside a file; a stream, a device or a pipe has none.
    if ((format == SampleFormat::Npy || format == SampleFormat::Bin) && !output.To_Stdout() &&
        !output.In_Place() && !Sidecar_Write(output.Target_Path(), metadata, &error)) {
        Console_Error(error);
        return EXIT_OUTPUT;
    }

    std::string summary = "wrote " + std::to_string(run.Fetched()) + " scans of " +
                          std::to_string(settings.channel_count) +
                          (settings.channel_count == 1 ? " position" : " positions") + " to " +
                          output.Display_Name();
    const bool triggered = run.Trigger_Index() >= 0;
    // Before the trigger, what the run was waiting for is known only now,
    // from whether the rings held any scan.
    const std::string awaited =
        run.Fetched() > 0                         ? "the trigger"
        : settings.clock_source == CLOCK_EXTERNAL ? "the external clock's first scan"
                                                  : "the unit's first scan";
    if (triggered) {
        summary += "; the triggering scan is scan " + std::to_string(run.Trigger_Index());
        if (ending == Ending::Interrupted) summary = Stop_Cause() + ": " + summary;
        if (ending == Ending::TimedOut) {
            Console_Error("timed out: no scan came for " + Seconds_Text(run.Wait_Limit_S()) +
                          " s (--timeout) after scan " + std::to_string(run.Fetched() - 1));
        }
    } else {
        if (run.Fetched() > 0) summary += " (the newest before the stop, none marked)";
        if (ending == Ending::Interrupted) {
            summary = Stop_Cause() + " while waiting for " + awaited + ": " + summary;
        } else if (ending == Ending::TimedOut) {
            Console_Error("timed out: " + Seconds_Text(run.Wait_Limit_S()) +
                          " s (--timeout) passed while waiting for " + awaited);
        } else {
            summary = "the acquisition ended while waiting for " + awaited + ": " + summary;
        }
    }
    Console_Note(summary);

    switch (ending) {
        case Ending::Interrupted: return 128 + Interrupt_Signal();
        case Ending::TimedOut: return EXIT_TIMEOUT;
        case Ending::UnitFailed: return EXIT_UNIT_FAILED;
        case Ending::EndedEarly:
            Console_Warning("the acquisition ended before the tool stopped it: the rings "
                            "(--samples) filled before they were fetched, or the unit stopped "
                            "delivering scans");
            return EXIT_DATA_INCOMPLETE;
        default: break;
    }
    return run.Overflowed() ? EXIT_DATA_INCOMPLETE : EXIT_OK;
}

}  // namespace korvex::tool
