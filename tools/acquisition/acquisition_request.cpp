// SPDX-License-Identifier: MIT
// The acquisition the command line asks for: the channel list, trigger, rate
// and ring length as the library takes them, with the command line's own
// faults said in its terms before the library judges the values.
#include "acquisition_request.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "console.h"
#include "exit_codes.h"
#include "trigger_modes.h"
#include "unit_session.h"

namespace korvex::tool {
namespace {

constexpr long long DEFAULT_SAMPLES = 1000;
constexpr long long RING_MAX = 10000000;  // the library's longest ring, in scans

int Usage(const std::string& text) {
    Console_Error(text);
    return EXIT_USAGE;
}

std::string Rate_Text(long long interval_us) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld \u00b5s, %.1f Hz", interval_us, 1e6 / interval_us);
    return text;
}

// A channel listed without its range takes range 0: said, since the
// quick way to type a channel list is also the quick way to get ±10 V where
// a smaller range was meant.
void Default_Ranges_Note(const std::vector<ListPosition>& positions, const RangeChoice& choice) {
    std::string listed;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        if (positions[k].range_given) continue;
        listed += (listed.empty() ? "" : ", ") + std::to_string(positions[k].channel) +
                  " (list position " + std::to_string(k) + ")";
    }
    if (listed.empty()) return;
    const ranges::RangeSpan* span = choice.Span(0);
    Console_Note("--channels: no range given for channel " + listed + ", so range 0" +
                 (span != nullptr ? " (" + span->name + ")" : std::string()) +
                 " is used; give CHANNEL:RANGE, as 4:3 (korvex ranges lists the ranges)");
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
        return Usage("--level " + *options.level +
                     ": volts need a range table (--ranges FILE); "
                     "or give the level as a code, 1 to 4094");
    }
    // What the level means in volts is for the library to judge, as it
    // judges a code: a position that is none, or a range it does not have,
    // it refuses before the level, and a level beyond the range becomes a
    // code beyond the codes, which it refuses as the level (in volts again
    // in its explanation).
    const long long position = options.trigger_channel;
    if (position < 0 || position >= static_cast<long long>(request->positions.size())) {
        return EXIT_OK;
    }
    const long long range = request->positions[static_cast<std::size_t>(position)].range;
    const ranges::RangeSpan* span = choice.Span(range);
    if (span == nullptr) return EXIT_OK;
    request->level_volts = level.volts;
    request->level_span = *span;
    const auto code = ranges::Volts_Code(*span, level.volts);
    const bool below =
        (level.volts - span->volts_at_code_0) / (span->volts_at_code_4095 - span->volts_at_code_0) <
        0.0;
    request->trigger_level = code ? *code : below ? -1 : ranges::CODE_MAX + 1;
    return EXIT_OK;
}

// The trigger mode and what goes with it: --fire-after, --level,
// --trigger-channel, and --timeout's checks against them.
int Trigger_Build(const AcquireOptions& options, const RangeChoice& choice,
                  AcquisitionRequest* request) {
    const auto mode = Trigger_Mode_From_Name(options.trigger);
    if (!mode) return Usage("--trigger " + options.trigger + ": unknown mode");
    request->trigger_mode = *mode;
    if (options.fire_after_ms && *mode != TRIGGER_SOFTWARE) {
        return Usage("--fire-after needs --trigger software");
    }
    if (options.level && !Trigger_Mode_Takes_Level(*mode)) {
        return Usage("--level needs a level trigger: --trigger " + Level_Trigger_Names("or"));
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
    request->names.trigger_position = options.trigger_position_option;
    return Level_Code(options, choice, request);
}

// The clock: --external-clock, and the interval from --rate or --interval-us.
int Clock_Build(const AcquireOptions& options, AcquisitionRequest* request) {
    request->clock_source = options.external_clock ? CLOCK_EXTERNAL : CLOCK_INTERNAL;
    request->names.interval = options.interval_option;
    if (!options.rate_hz) {
        request->interval_us = options.interval_us.value_or(1000);
        return EXIT_OK;
    }
    const double rate = *options.rate_hz;
    if (!(rate > 0.0) || !std::isfinite(rate)) return Usage("--rate must be above 0");
    request->interval_us = Interval_From_Rate(rate);
    request->interval_from_rate = true;
    request->rate_hz = rate;
    const long long interval = request->interval_us;
    if (interval > 0 && interval <= 16777215 && 1e6 / static_cast<double>(interval) != rate) {
        char given[32];
        std::snprintf(given, sizeof given, "%g", rate);
        if (options.exact_rate) {
            Console_Error(std::string("--rate ") + given +
                          " Hz cannot be kept exactly: the unit's "
                          "interval is whole microseconds, and the nearest is " +
                          Rate_Text(interval) + " (without --exact-rate that is taken)");
            return EXIT_REFUSED;
        }
        Console_Note(std::string("--rate ") + given +
                     " becomes the interval the unit keeps: " + Rate_Text(interval));
    }
    return EXIT_OK;
}

// The rings: --pretrigger and --samples, with a continuous run's default
// length, and --duration's checks.
int Rings_Build(const AcquireOptions& options, AcquisitionRequest* request) {
    request->pretrigger_count = options.pretrigger;
    if (options.samples) {
        request->sample_count = *options.samples;
    } else if (options.continuous || options.duration_s) {
        // A continuous run fetches as it goes. After the trigger the rings
        // hold the pretrigger history and the scans that come between two
        // fetches, and the run ends once they are full: two seconds of
        // scans beyond the history leave room for a slow disk or a busy
        // machine.
        const double per_second = request->interval_us > 0 ? 1e6 / request->interval_us : 1e5;
        const long long margin =
            std::clamp<long long>(std::llround(2.0 * per_second), DEFAULT_SAMPLES, RING_MAX);
        if (request->pretrigger_count > RING_MAX - margin) {
            return Usage("--pretrigger " + std::to_string(request->pretrigger_count) +
                         " leaves no room in the rings (at most " + std::to_string(RING_MAX) +
                         " scans) for the two seconds of scans a continuous run needs between "
                         "fetches: accepted: 0 to " +
                         std::to_string(RING_MAX - margin) + " at this rate");
        }
        request->sample_count = std::max<long long>(request->pretrigger_count, 0) + margin;
    } else {
        request->sample_count = DEFAULT_SAMPLES;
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

}  // namespace

int Request_Build(const AcquireOptions& options, const RangeChoice& choice,
                  AcquisitionRequest* request) {
    std::string error;
    if (!Channel_List_Parse(options.channels, &request->positions, &error)) {
        return Usage("--channels: " + error);
    }
    Default_Ranges_Note(request->positions, choice);
    if (int code = Trigger_Build(options, choice, request); code != EXIT_OK) return code;
    if (int code = Clock_Build(options, request); code != EXIT_OK) return code;
    return Rings_Build(options, request);
}

std::optional<int64_t> Duration_Scans(const AcquireOptions& options,
                                      const AcquisitionRequest& request) {
    if (!options.duration_s || request.interval_us <= 0) return std::nullopt;
    const double rate = 1e6 / static_cast<double>(request.interval_us);
    const double after = std::round(*options.duration_s * rate);
    return request.pretrigger_count + static_cast<int64_t>(std::min(after, 9e18));
}

std::string Start_Refusal_Text(const std::string& why) {
    return "the acquisition did not start: " + why;
}

std::string Start_Refusal_Text(const KorvexApi& api, uint16_t status,
                               const AcquisitionRequest& request,
                               const SamplingSettings& settings) {
    std::string why = api.Describe(status);
    if (status == KORVEX_STATUS_BAD_PARAMETER) {
        why += Settings_Refusal_Explain(api, request, settings);
    }
    return Start_Refusal_Text(why);
}

int Acquisition_Start(const KorvexApi& api, int16_t unit, const AcquisitionRequest& request,
                      const SamplingSettings& settings) {
    const uint16_t status = api.Sample_Start(unit, &settings);
    if (status == KORVEX_STATUS_OK) return EXIT_OK;
    Console_Error(Start_Refusal_Text(api, status, request, settings));
    return Status_Exit_Code(status);
}

}  // namespace korvex::tool
