// SPDX-License-Identifier: MIT
#include "run_console.h"

#include <chrono>
#include <cstdio>

#include "console.h"
#include "library_loader.h"

namespace korvex::tool {
namespace {

using Clock = AcquisitionRun::Clock;

// Poll_Report draws at most one line per period, five a second, however often it is called.
constexpr auto PROGRESS_PERIOD = std::chrono::milliseconds(200);
constexpr auto RATE_WINDOW = std::chrono::seconds(2);
constexpr auto RATE_SHORTEST = std::chrono::milliseconds(500);

}  // namespace

// Decided once for the life of the object: if the line is off, Poll_Report returns before it reads
// the clock or counts anything. A null output skips the terminal test.
RunConsole::RunConsole(const AcquireOptions& options, const OutputFile* output)
    // Data on the terminal would run into the progress line, however it
    // is drawn: none then.
    : show_progress_(options.progress && Console_Progress_Enabled() &&
                     !(output != nullptr && output->To_Stdout() && Stream_Is_Terminal(1))),
      rate_(RATE_WINDOW, RATE_SHORTEST) {}

void RunConsole::Failure_Report(const std::string& text) { Console_Error(text); }

void RunConsole::Overflow_Report() {
    Console_Warning("the unit's sample memory overflowed: scans were lost, so the samples "
                    "have a gap (a slower scan rate avoids it)");
}

void RunConsole::Poll_Report(const AcquisitionRun& run, bool waiting) {
    if (!show_progress_) return;
    const auto now = Clock::now();
    const int64_t fetched = run.Fetched();
    // Counted from the first fetch after the trigger, which brings the
    // pretrigger history along: those scans were taken before it.
    if (!waiting && fetched > 0) rate_.Count_Add(now, fetched);
    // This check comes after Count_Add so that polls which draw nothing still feed the rate;
    // placed before it, the rate would see one count per 200 ms at best.
    if (now - progress_at_ < PROGRESS_PERIOD) return;
    progress_at_ = now;
    char text[160];
    const double since_start = std::chrono::duration<double>(now - run.Started()).count();
    if (waiting) {
        std::snprintf(text, sizeof text, "waiting for the %s  %.1f s",
                      run.Settings().clock_source == CLOCK_EXTERNAL
                          ? "external clock and the trigger"
                          : "trigger",
                      since_start);
    } else {
        // Stays empty until Rate has a value to give, so the line shows no rate at all instead of
        // a zero.
        char rate[40] = "";
        if (const auto scans_per_s = rate_.Rate()) {
            std::snprintf(rate, sizeof rate, "  %.0f scans/s", *scans_per_s);
        }
        if (const auto limit = run.Limit()) {
            std::snprintf(text, sizeof text, "triggered  %lld of %lld scans%s",
                          static_cast<long long>(fetched), static_cast<long long>(*limit), rate);
        } else {
            std::snprintf(text, sizeof text, "triggered  %lld scans%s  Ctrl-C stops",
                          static_cast<long long>(fetched), rate);
        }
    }
    // The overflow note is added outside the fixed buffer, so the length limit of snprintf cannot
    // cut it off. It appears on each line drawn while the run reports an overflow.
    std::string line = text;
    if (run.Overflowed()) line += "  OVERFLOW: scans lost";
    Console_Progress_Show(line);
}

}  // namespace korvex::tool
