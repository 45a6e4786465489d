/* SPDX-License-Identifier: MIT */
// The tool's subcommands on one unit's library: list, info, dio, sample and
// acquire; and ranges and recover, which need none. Each Run returns the process's
// exit code (exit_codes.h) and has said on stderr what went wrong when it is
// not EXIT_OK.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "acquire_options.h"
#include "command.h"
#include "korvex_api.h"
#include "range_choice.h"

namespace korvex::tool {

// `ranges`: the range table that applies to `unit`, range by range.
int Ranges_Run(const ValueOptions& values, long long unit);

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

// `acquire`: a triggered acquisition written as csv, bin, npy or h5.
// `started` is called once the unit has started (the simulated line's
// clock starts there).
int Acquire_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
                const AcquireOptions& options, const std::function<void()>& started = {});

struct RecoverOptions {
    std::string file;    // FILE.partial (or FILE)
    std::string output;  // default: FILE
};
// `recover`: an unfinished recording made whole (recording_recovery.h).
int Recover_Run(const RecoverOptions& options);

// The commands for main.cpp's table.
std::unique_ptr<Command> List_Command_Make();
std::unique_ptr<Command> Info_Command_Make();
std::unique_ptr<Command> Ranges_Command_Make();
std::unique_ptr<Command> Dio_Command_Make();
std::unique_ptr<Command> Sample_Command_Make();
std::unique_ptr<Command> Acquire_Command_Make();
std::unique_ptr<Command> Recover_Command_Make();

}  // namespace korvex::tool
