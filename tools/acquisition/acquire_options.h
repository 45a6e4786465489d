/* SPDX-License-Identifier: MIT */
// The options of an acquisition as the command line gives them: shared by
// acquire, publish and the scope (acquisition_options.h registers them).
#pragma once

#include <optional>
#include <string>

namespace korvex::tool {

struct AcquireOptions {
    long long unit = 0;
    std::string channels;
    std::optional<long long> interval_us;
    std::string interval_option = "--interval-us";  // as the command line named it
    std::optional<double> rate_hz;
    bool exact_rate = false;  // refuse a --rate the unit's whole microseconds cannot keep
    bool external_clock = false;
    std::optional<long long> samples;
    long long pretrigger = 0;
    std::string trigger = "software";
    std::optional<std::string> level;  // a code, or volts as "2.5V"
    long long trigger_channel = 0;     // the list position the level triggers watch
    std::string trigger_position_option = "--trigger-position";  // as the command line named it
    std::optional<long long> fire_after_ms;
    bool continuous = false;
    std::optional<double> duration_s;
    std::optional<double> timeout_s;  // give up on a trigger or scans that do not come
    std::optional<std::string> format;
    std::string output = "-";
    bool progress = true;  // the run's progress line (publish, with several units, has its own)
    bool header_comments = true;  // CSV: the metadata as "# key: value" lines
};

}  // namespace korvex::tool
