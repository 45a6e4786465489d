/* SPDX-License-Identifier: MIT */
// A subscriber to a published acquisition: one SUB socket, the messages of
// every unit whose topic matches, read by a StreamReader (one UnitTracker
// per unit).
//
// Topics: a unit's exact topic ("korvex/unit/1") takes that unit only, not
// unit 13 as ZeroMQ's prefix match alone would; any other text is a prefix
// ("korvex/unit/" takes every unit).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include "stream_reader.h"

namespace korvex::stream {

class Subscriber {
public:
    struct Options {
        std::string topic{TOPIC_PREFIX};
        int receive_hwm = 10000;  // messages queued here before ZeroMQ drops
    };

    // Connects to every endpoint (ZeroMQ connects in the background: a
    // publisher may start later). Throws zmq::error_t for an endpoint ZeroMQ
    // cannot take.
    Subscriber(const std::vector<std::string>& endpoints, const Options& options);

    // The next message that means something, after waiting at most
    // `timeout`; nothing when the time passed first. Messages that cannot
    // be read are skipped and counted (Refused()).
    std::optional<Event> Next(std::chrono::milliseconds timeout);

    // Every gap so far, in the order found.
    const std::vector<Gap>& Gaps() const { return reader_.Gaps(); }

    // True when every unit seen has sent its end message (false before any).
    bool All_Ended() const { return reader_.All_Ended(); }

    // Messages that could not be read, and the reason for the latest.
    uint64_t Refused() const { return reader_.Refused(); }
    const std::string& Refusal() const { return reader_.Refusal(); }

private:
    zmq::context_t context_{1};
    zmq::socket_t socket_;
    StreamReader reader_;
};

// Waits at most `timeout` for a message on `socket`; false when a signal
// cut the wait short (Ctrl-C), which the caller then looks at.
bool Poll(zmq::socket_t& socket, std::chrono::milliseconds timeout);

// "lost scans 1200 to 1499 of unit 0 (300 scans)": one line for stderr.
std::string Gap_Describe(const Gap& gap);

// The gap as the files' metadata lists it (the `gaps` key): row is the
// count of rows the file held before the gap.
nlohmann::ordered_json Gap_Json(const Gap& gap, uint64_t row);

// A session as it is written out: 16 hexadecimal digits.
std::string Session_Text(uint64_t session);

}  // namespace korvex::stream
