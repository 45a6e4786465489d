/* SPDX-License-Identifier: MIT */
// `korvex scope`: a live view of an acquisition in the browser. The tool runs
// the acquisition itself (the acquire command's options) and serves one page
// on loopback that draws its traces and holds its controls.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "commands.h"
#include "korvex_api.h"

namespace korvex::scope {

struct ScopeOptions {
    tool::AcquireOptions acquisition;
    std::string http = "127.0.0.1:8080";  // HOST:PORT to serve on; port 0: any free one
    std::optional<std::string> token;     // required of every request; made up when binding
                                          // beyond loopback without one
    std::optional<std::string> connect;   // a publisher's address instead of an acquisition
    double window_s = 1.0;                // the span of scans the page shows
};

// Adds the subcommand and its options to `app`.
CLI::App* Scope_Command_Add(CLI::App& app, ScopeOptions* options);

// Serves the page until Ctrl-C (exit status 0), or fails with the tool's
// exit status for what went wrong.
int Scope_Run(const tool::KorvexApi& api, bool simulated, const tool::ValueOptions& values,
              const ScopeOptions& options);

// `scope --connect`: a subscribed stream. Runs before any library is loaded.
int Scope_Connect_Run(const ScopeOptions& options);

}  // namespace korvex::scope
