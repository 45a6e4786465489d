// SPDX-License-Identifier: MIT
#include "acquisition_options.h"

#include "quantity.h"
#include "trigger_modes.h"

namespace korvex::tool {

// Binds the command-line options to the caller's AcquireOptions. CLI11 keeps the pointer and
// writes through it only when it parses, so the struct must outlive the parse and not just this
// call. Defaults belong in the struct before the call, since capture_default_str reads them for
// the help text here. An option has to be registered before another can exclude it, which fixes
// the order of the pairs below. Rules that need several values together are left to Request_Build.
void Acquisition_Options_Add(CLI::App* command, AcquireOptions* options) {
    command
        ->add_option("-c,--channels", options->channels,
                     "List positions as CHANNEL:RANGE, comma-separated, 1 to 16 of them, as "
                     "0:0,3:7,3:0 (a channel may appear more than once)")
        ->type_name("LIST")
        ->required();
    // --interval, the earlier spelling, still works; a refusal names the
    // one that was given.
    auto* interval = command
                         ->add_option("--interval-us", options->interval_us,
                                      "Scan interval in microseconds (or 1ms, 250us), at "
                                      "least 10 per position (default 1000)")
                         ->type_name("US")
                         ->transform(Quantity_Check(QuantityUnit::MICROSECONDS, true));
    // Both spellings write interval_us, so giving both is an error instead of the last one
    // winning. Clock_Build passes the recorded name on with the request.
    auto* earlier =
        command->add_option("--interval", options->interval_us, "The earlier name of --interval-us")
            ->type_name("US")
            ->transform(Quantity_Check(QuantityUnit::MICROSECONDS, true))
            ->excludes(interval)
            ->each([options](const std::string&) { options->interval_option = "--interval"; });
    // Clock_Build ignores interval_us once a rate is set, hence the exclusion of both spellings. A
    // rate of 3000 becomes 333 µs, which is reported as 3003.0 Hz; 2000 is exactly 500 µs and
    // passes without a note.
    command
        ->add_option("--rate", options->rate_hz,
                     "Scans per second (2000, 2k, 5kHz), instead of --interval-us; the nearest "
                     "whole-microsecond interval is taken and reported")
        ->type_name("HZ")
        ->transform(Quantity_Check(QuantityUnit::HERTZ))
        ->excludes(interval)
        ->excludes(earlier);
    // Read only when --rate is given; an inexact rate then ends in EXIT_REFUSED, not EXIT_USAGE.
    command->add_flag("--exact-rate", options->exact_rate,
                      "Refuse a --rate that no whole-microsecond interval gives exactly");
    auto* external = command->add_flag("--external-clock", options->external_clock,
                                       "Scans paced by the unit's external clock input; "
                                       "--interval-us then gives the expected pace");
    // --clock external says the same as --external-clock, in the words of
    // the recordings' clock key.
    command
        ->add_option_function<std::string>(
            "--clock",
            [options](const std::string& source) {
                options->external_clock = source == "external";
            },
            "internal (default) or external: the same as --external-clock")
        ->type_name("SOURCE")
        ->check(CLI::IsMember({"internal", "external"}))
        ->excludes(external);
    // Stays optional so that Rings_Build can tell an absent value from 1000. At 1000 µs a
    // continuous run with 500 pretrigger scans gets 500 + 2000 = 2500.
    command
        ->add_option("-n,--samples", options->samples,
                     "Scans per position: the run's length, or with --continuous the ring "
                     "length (default 1000; continuous: two seconds of scans)")
        ->type_name("L");
    command
        ->add_option("--pretrigger", options->pretrigger,
                     "Scans kept from before the triggering scan, less than --samples")
        ->type_name("P")
        ->capture_default_str();
    command->add_option("--trigger", options->trigger, "Trigger mode (below)")
        ->type_name("MODE")
        ->capture_default_str()
        ->check(CLI::IsMember(Trigger_Mode_Names()));
    // Kept as text because volts can become a code only once the channel list gives the watched
    // position's range; Level_Code does that.
    command
        ->add_option("--level", options->level,
                     "Trigger level for " + Level_Trigger_Names("and") +
                         ": a code, 1 to 4094 (default 2048), or volts in the watched "
                         "position's range, as 2.5V or 500mV")
        ->type_name("LEVEL");
    // --trigger-channel, the earlier name, still works; both mean a list
    // position, and a refusal names the one that was given.
    auto* position = command
                         ->add_option("--trigger-position", options->trigger_channel,
                                      "List position (0 for the first of --channels, not a "
                                      "channel number) that the level triggers watch")
                         ->type_name("POS")
                         ->capture_default_str();
    command
        ->add_option("--trigger-channel", options->trigger_channel,
                     "The earlier name of --trigger-position: a list position, not a channel")
        ->type_name("POS")
        ->excludes(position)
        ->each([options](const std::string&) {
            options->trigger_position_option = "--trigger-channel";
        });
    // Optional, so even an explicit 0 is refused with another trigger mode. 1.5s is 1500 ms, which
    // Trigger_Build refuses beside a --timeout of 1.5.
    command
        ->add_option("--fire-after", options->fire_after_ms,
                     "With --trigger software: fire this many milliseconds (or 1.5s) after the "
                     "start (default 0)")
        ->type_name("MS")
        ->transform(Quantity_Check(QuantityUnit::MILLISECONDS, true));
}

}  // namespace korvex::tool
