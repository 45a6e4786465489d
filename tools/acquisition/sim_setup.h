/* SPDX-License-Identifier: MIT */
// Shaping the simulated units for a demonstration or a test: which units are
// present, the signal on each channel, an external trigger pulse, the clock
// and the bus timing. Applied through the simulator's own control functions
// before the command runs; every process starts from the simulator's
// defaults.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "korvex_api.h"

namespace korvex::tool {

struct SimOptions {
    std::optional<std::string> units;          // "3,7": the IDs of the units present
    std::vector<std::string> signals;          // "CH:KIND[:AMPLITUDE[:FREQUENCY[:OFFSET]]]"
    std::vector<std::string> raw_words;        // "CH:WORD"
    bool counter = false;                      // the checkable counting signal
    std::optional<std::string> trigger_pulse;  // "FIRST[:WIDTH]", in scans
    std::optional<std::string> trigger_train;  // "FIRST:PERIOD:WIDTH", in scans
    std::optional<double> clock_rate;          // external clock, scans per second
    std::optional<long long> bus_latency_us;
    std::optional<long long> bus_rate;   // bytes per second, 0: no limit
    std::optional<long long> pio_input;  // digital input port value
    bool uncalibrated = false;           // blocks without the "CAL" signature
    // Every unit's external clock and trigger inputs on one shared line,
    // which --sim-clock-rate and --sim-trigger-pulse/-train then drive.
    bool line = false;
    std::vector<std::string> memories;  // "ID:WORDS": that unit's sample memory

    bool Any() const;
};

// Adds the --sim-... options to the tool's command line.
void Sim_Options_Add(CLI::App& app, SimOptions* sim);

// Applies the options to the simulated units with this unit ID (every unit
// when there is none). Returns EXIT_OK, or EXIT_USAGE after saying on stderr
// what is wrong with an option or that the library has no simulator.
int Sim_Setup_Apply(const KorvexApi& api, const SimOptions& options,
                    std::optional<long long> unit_id);

// With --sim-line: switches the shared line's clock on at --sim-clock-rate,
// as an operator switches on the clock generator once acquire has started
// its unit or every unit of a group (until then the units take no scan).
// Nothing without it.
void Sim_Line_Clock_Start(const KorvexApi& api, const SimOptions& options);

}  // namespace korvex::tool
