/* SPDX-License-Identifier: MIT */
// What the JetStream ends are told, apart from them, so that the commands'
// options hold them in a build without the stream's packages too.
#pragma once

#include <cstdint>
#include <string>

namespace korvex::stream {

// What a JetStream publisher is told (publish's options).
struct JetStreamPublishOptions {
    std::string stream = "KORVEX";
    int replicas = 1;
    double max_age_s = 0;              // 0: no limit by age
    int64_t max_bytes = -1;            // -1: no limit by size
    int64_t backlog_bytes = 64 << 20;  // held while the cluster cannot take messages
    int backlog_messages = 8192;       // on their way, not yet acknowledged
};

// Where a JetStream recording starts when its consumer is new: the
// stream's first message, messages from now on, the block that holds scan
// N (blocks before it are read and passed over), or the first message
// stored at or after a time (ns since the epoch, UTC).
struct StartAt {
    enum class Kind { First, New, Scan, Time };
    Kind kind = Kind::New;
    uint64_t value = 0;
};

struct JetStreamSubscribeOptions {
    std::string stream = "KORVEX";
    std::string durable;  // the consumer's name; empty: one of its own, removed at the end
    StartAt start;
};

}  // namespace korvex::stream
