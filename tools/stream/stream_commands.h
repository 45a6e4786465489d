/* SPDX-License-Identifier: MIT */
// publish and record: an acquisition published over ZeroMQ, and a
// subscriber that writes it to a file. Both are on the command line of
// every build; a build without ZeroMQ says so when they run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquire_options.h"
#include "command.h"
#include "korvex_api.h"
#include "stream_options.h"
#include "value_options.h"

namespace korvex::tool {

// The commands' one-line summaries, in the help of every build.
inline constexpr const char* PUBLISH_SUMMARY =
    "Continuous acquisition of one or several units, published over ZeroMQ or JetStream";
inline constexpr const char* RECORD_SUMMARY =
    "Subscribe to a published acquisition (ZeroMQ or JetStream) and write it to a file";

struct PublishOptions {
    AcquireOptions acquisition;  // as acquire --continuous
    std::string units = "0";     // "0,1": the units published, each on its topic
    bool group = false;          // the units as one acquisition on a shared clock
    std::string bind = "tcp://127.0.0.1:5560";
    double metadata_every_s = 2.0;
    double block_ms = 20.0;    // scans per block, in milliseconds of the acquisition
    int send_hwm = 10000;      // messages queued per subscriber
    int send_buffer = 0;       // the system's socket buffer per subscriber in bytes, 0: its default
    int wait_subscribers = 0;  // subscriptions to wait for before the start
    stream::JetStreamPublishOptions jetstream;  // nats:// only
    double drain_s = 10.0;  // at the end: how long messages on their way are waited for
};

struct RecordOptions {
    std::vector<std::string> connect;  // one or more publishers
    std::string topic = "korvex/unit/";
    std::string output;
    std::optional<std::string> format;
    std::optional<double> duration_s;
    bool follow = false;  // go on past the end of the stream (a restart)
    int receive_hwm = 10000;
    bool volts = false;  // the global --volts: values in volts through the metadata's ranges
    stream::JetStreamSubscribeOptions jetstream;  // nats:// only, as start_words
    std::vector<std::string> start_words;         // --start: first, new, scan N or time T
    bool group = false;  // a published group's members into one file of aligned rows
};

// `started`: called once every unit has started (the simulated line's
// clock starts there).
int Publish_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
                const PublishOptions& options, const std::function<void()>& started);

// record needs no Korvex library: it runs before one is loaded.
int Record_Run(const RecordOptions& options);

// The commands for the tool's table; in a build without ZeroMQ, commands
// that say so (stream_commands_absent.cpp).
std::unique_ptr<Command> Publish_Command_Make();
std::unique_ptr<Command> Record_Command_Make();

}  // namespace korvex::tool
