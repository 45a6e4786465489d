/* SPDX-License-Identifier: MIT */
// publish and record: an acquisition published over ZeroMQ, and a
// subscriber that writes it to a file. Both are on the command line of
// every build; a build without ZeroMQ says so when they run.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "korvex_api.h"
#include "range_choice.h"

namespace korvex::tool {

struct PublishOptions {
    AcquireOptions acquisition;  // as acquire --continuous
    std::string units = "0";     // "0,1": the units published, each on its topic
    std::string bind = "tcp://127.0.0.1:5560";
    double metadata_every_s = 2.0;
    double block_ms = 20.0;  // scans per block, in milliseconds of the acquisition
    int send_hwm = 10000;  // messages queued per subscriber
    int send_buffer = 0;  // the system's socket buffer per subscriber in bytes, 0: its default
    int wait_subscribers = 0;  // subscriptions to wait for before the start
};

struct RecordOptions {
    std::vector<std::string> connect;  // one or more publishers
    std::string topic = "korvex/unit/";
    std::string output;
    std::optional<std::string> format;
    std::optional<double> duration_s;
    bool follow = false;  // go on past the end of the stream (a restart)
    int receive_hwm = 10000;
};

struct StreamCommands {
    CLI::App* publish = nullptr;
    CLI::App* record = nullptr;
    PublishOptions publish_options;
    RecordOptions record_options;
};

// Adds publish and record to the tool's command line; `footer_end` closes
// their help.
void Stream_Commands_Add(CLI::App& app, const std::string& footer_end, StreamCommands* commands);

int Publish_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
                const PublishOptions& options);

// record needs no Korvex library: it runs before one is loaded.
int Record_Run(const RecordOptions& options);

}  // namespace korvex::tool
