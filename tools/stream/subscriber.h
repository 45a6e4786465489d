/* SPDX-License-Identifier: MIT */
// A subscriber to a published acquisition: the messages of every unit whose
// topic matches, from ZeroMQ or from JetStream (subscriber_jetstream.cpp),
// read by one StreamReader (one UnitTracker per unit) whatever carried them.
//
// Topics: a unit's exact topic ("korvex/unit/1") takes that unit only, not
// unit 13 as ZeroMQ's prefix match alone would; any other text is a prefix
// ("korvex/unit/" takes every unit).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include "stream_options.h"
#include "stream_reader.h"

namespace korvex::stream {

class Subscriber {
public:
    struct Options {
        std::string topic{TOPIC_PREFIX};
        int receive_hwm = 10000;  // ZeroMQ: messages queued here before ZeroMQ drops
        JetStreamSubscribeOptions jetstream{};
    };

    virtual ~Subscriber() = default;

    // The next message that means something, after waiting at most
    // `timeout`; nothing when the time passed first. Messages that cannot
    // be read are skipped and counted (Refused()).
    std::optional<Event> Next(std::chrono::milliseconds timeout);

    // Says that everything Next has returned so far is stored for good (in
    // the file, flushed): a durable source acknowledges it, so that a
    // recorder started again after a kill goes on after it. False with the
    // reason when the source could not be told.
    virtual bool Taken_Confirm(std::string* error) {
        (void)error;
        return true;
    }

    // True when Next has returned something not yet confirmed and would
    // now wait for the source: the moment to put the file on disk and
    // Taken_Confirm.
    virtual bool Confirm_Due() const { return false; }

    // Every gap so far, in the order found.
    const std::vector<Gap>& Gaps() const { return reader_.Gaps(); }

    // True when every unit seen has sent its end message (false before any)
    // and Next has returned everything before it.
    bool All_Ended() const { return reader_.All_Ended() && pending_.empty(); }

    // Messages that could not be read, and the reason for the latest.
    uint64_t Refused() const { return reader_.Refused(); }
    const std::string& Refusal() const { return reader_.Refusal(); }

    // Blocks that came before their stream's metadata and were let go at
    // the bound of what is held (stream_reader.h).
    uint64_t Held_Dropped() const { return reader_.Held_Dropped(); }

protected:
    // `reorder_window`: the messages a unit's stream may be out of order by
    // (0: it never is).
    explicit Subscriber(const Options& options, std::size_t reorder_window = 0)
        : reader_(Topic_Unit(options.topic), reorder_window) {}

    // True when the reader holds messages not yet returned.
    bool Reader_Holding() const { return reader_.Holding() || !pending_.empty(); }

    using FramesTake = std::function<void(std::span<const std::span<const uint8_t>>)>;

    // Hands one message's frames (topic, header, body) to `take`, after
    // waiting at most `timeout`; false when none came in that time, or a
    // signal cut the wait short.
    virtual bool Receive(std::chrono::milliseconds timeout, const FramesTake& take) = 0;

private:
    StreamReader reader_;
    std::deque<Event> pending_;  // read, not yet returned
    std::chrono::steady_clock::time_point heard_at_ = std::chrono::steady_clock::now();
};

// The ZeroMQ transport: one SUB socket connected to every endpoint.
class ZmqSubscriber final : public Subscriber {
public:
    // Connects to every endpoint (ZeroMQ connects in the background: a
    // publisher may start later). Throws zmq::error_t for an endpoint ZeroMQ
    // cannot take.
    ZmqSubscriber(const std::vector<std::string>& endpoints, const Options& options);

protected:
    bool Receive(std::chrono::milliseconds timeout, const FramesTake& take) override;

private:
    zmq::context_t context_{1};
    zmq::socket_t socket_;
};

// The subscriber for `endpoints`: tcp:// and ipc:// ones through ZeroMQ, one
// nats:// endpoint (a list of servers) through JetStream (a build without
// libnats says so). Throws std::exception with the reason when it cannot
// start.
std::unique_ptr<Subscriber> Subscriber_Open(const std::vector<std::string>& endpoints,
                                            const Subscriber::Options& options);

// True for an endpoint of JetStream (nats://...).
bool Endpoint_Is_JetStream(const std::string& endpoint);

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
