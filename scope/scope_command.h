/* SPDX-License-Identifier: MIT */
// `korvex scope`: a live view of an acquisition in the browser. The tool runs
// the acquisition itself (the acquire command's options) and serves one page
// on loopback that draws its traces and holds its controls.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "acquire_options.h"
#include "command.h"

namespace korvex::scope {

inline constexpr const char* SCOPE_SUMMARY =
    "Live view of an acquisition in the browser: a scope with its trigger, cursors and export";

struct ScopeOptions {
    tool::AcquireOptions acquisition;
    std::string http = "127.0.0.1:8080";  // HOST:PORT to serve on; port 0: any free one
    std::optional<std::string> token;     // required of every request; made up when binding
                                          // beyond loopback without one
    std::optional<std::string> connect;   // a publisher's address instead of an acquisition
    double window_s = 1.0;                // the span of scans the page shows
    std::string sweep = "auto";           // auto, normal, single or roll
    double holdoff_s = 0.0;               // after a trigger, no other for this long
};

// The command for the tool's table; in a build without cpp-httplib, one that
// says so (scope_absent.cpp).
std::unique_ptr<tool::Command> Scope_Command_Make();

}  // namespace korvex::scope
