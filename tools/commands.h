/* SPDX-License-Identifier: MIT */
// The tool's subcommands. Each returns the process's exit code (exit_codes.h)
// and has said on stderr what went wrong when it is not EXIT_OK.
#pragma once

#include <optional>
#include <string>

#include "korvex_api.h"
#include "range_choice.h"

namespace korvex::tool {

// `list`: the IDs of the units present, one per line on stdout.
int List_Run(const KorvexApi& api, bool simulated);

struct InfoOptions {
    std::optional<long long> unit;  // every unit present when not given
    bool raw = false;               // the calibration block's bytes too
};
// `info` (and `list --long`): each unit's interface and calibration.
int Info_Run(const KorvexApi& api, bool simulated, const InfoOptions& options);

struct DioOptions {
    long long unit = 0;
    std::optional<long long> write;  // value for the 2-bit output port
    bool read = false;               // read the 8-bit input port
};
// `dio`: sets the output port, then reads the input port (one line).
int Dio_Run(const KorvexApi& api, bool simulated, const DioOptions& options);

struct SampleOptions {
    long long unit = 0;
    long long channel = 0;
    long long range = 0;
    long long count = 1;
    long long every_ms = 0;
};
// `sample`: single conversions, one value per line: volts with their unit
// when a range table is known, else codes.
int Sample_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
               const SampleOptions& options);

struct AcquireOptions {
    long long unit = 0;
    std::string channels;
    std::optional<long long> interval_us;
    std::optional<double> rate_hz;
    bool exact_rate = false;  // refuse a --rate the unit's whole microseconds cannot keep
    bool external_clock = false;
    std::optional<long long> samples;
    long long pretrigger = 0;
    std::string trigger = "software";
    std::optional<std::string> level;  // a code, or volts as "2.5V"
    long long trigger_channel = 0;
    std::optional<long long> fire_after_ms;
    bool continuous = false;
    std::optional<double> duration_s;
    std::optional<double> timeout_s;  // give up on a trigger or scans that do not come
    std::optional<std::string> format;
    std::string output = "-";
    bool progress = true;  // the run's progress line (publish, with several units, has its own)
    bool header_comments = true;  // CSV: the metadata as "# key: value" lines
};
// `acquire`: a triggered acquisition written as csv, bin, npy or h5.
int Acquire_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
                const AcquireOptions& options);

struct AcquisitionRequest;
// The acquisition the options ask for, as acquire runs it (a level in volts
// through the range table of `choice`). A fault in the command line itself
// is said on stderr and returns EXIT_USAGE; the values are left for the
// library to judge.
int Acquire_Request_Build(const AcquireOptions& options, const RangeChoice& choice,
                          AcquisitionRequest* request);

}  // namespace korvex::tool
