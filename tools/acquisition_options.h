// The command-line options that describe an acquisition (unit, channel list,
// pace, ring length, trigger), shared by every command that runs one, so
// they read and check alike everywhere.
#pragma once

#include <CLI/CLI.hpp>

#include "commands.h"

namespace korvex::tool {

// Adds the options to `command`, filling `options`. Returns the --channels
// option, which is required.
CLI::Option* Acquisition_Options_Add(CLI::App* command, AcquireOptions* options);

}  // namespace korvex::tool
