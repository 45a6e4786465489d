/* SPDX-License-Identifier: MIT */
// The command-line options that shape an acquisition, shared by acquire and
// publish: the channel list, the clock, the ring length, the trigger.
#pragma once

#include <CLI/CLI.hpp>

#include "acquire_options.h"

namespace korvex::tool {

void Acquisition_Options_Add(CLI::App* command, AcquireOptions* options);

}  // namespace korvex::tool
