/* SPDX-License-Identifier: MIT */
// What the user calls each setting of an acquisition: the names a refusal
// uses in place of the library's field names (settings_refusal.h). The
// defaults are the command line's options; a command fills in the spelling
// that was typed (--trigger-channel for --trigger-position), and the scope
// gives its page's controls instead.
#pragma once

#include <string>

namespace korvex::tool {

struct FieldNames {
    std::string channels = "--channels";                  // channel_count, channel[k], range[k]
    std::string trigger_mode = "--trigger";               // trigger_mode
    std::string level = "--level";                        // trigger_level
    std::string trigger_position = "--trigger-position";  // trigger_channel
    std::string clock = "--external-clock";               // clock_source
    std::string interval = "--interval-us";               // interval_us, given as an interval
    std::string rate = "--rate";                          // interval_us, given as a rate
    std::string pretrigger = "--pretrigger";              // pretrigger_count
    std::string samples = "--samples";                    // sample_count
};

}  // namespace korvex::tool
