/* SPDX-License-Identifier: MIT */
// The publishing end: the transport shared by every unit's acquisition
// thread, and the messages of one unit's stream built for it. The message
// is the same on every transport: the 64-byte header, then the body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include "stream_messages.h"
#include "stream_options.h"

namespace korvex::stream {

// A message the transport could not take, and whose scans are gone.
struct Dropped {
    uint16_t unit_id = 0;
    uint64_t session = 0;
    uint64_t first_scan = 0;
    uint64_t scans = 0;  // 0 for a metadata or end message
};

// What a publisher knows at the end of how its messages fared.
struct Delivery {
    uint64_t sent = 0;          // messages handed to the transport
    uint64_t acknowledged = 0;  // stored, as the transport confirmed (JetStream only)
    std::vector<Dropped> dropped;
};

// Where the messages go: one transport shared by every unit's acquisition
// thread (publisher_zmq.cpp, publisher_jetstream.cpp).
class Publisher {
public:
    virtual ~Publisher() = default;

    // What the messages go to, as a person reads it.
    virtual std::string Endpoint() const = 0;

    // Waits until `count` subscribers have come, or `stop` says to give up,
    // which it is asked every 100 ms. Returns whether they all came. A
    // transport that stores the stream needs no wait: true at once.
    virtual bool Subscribers_Wait(int count, const std::function<bool()>& stop) = 0;

    // Sends one message of unit `unit_id`; any thread may call it. Blocks
    // for a bounded time at most. `message_id` names the message for good:
    // sent again under it, it is stored once. False when the message was
    // dropped (the transport's backlog is full): the caller flags the stream.
    virtual bool Send(uint16_t unit_id, const std::string& message_id,
                      std::span<const uint8_t> header, std::span<const uint8_t> body) = 0;

    // True once any message has been dropped, here or on its way.
    virtual bool Dropped_Any() const = 0;

    // At the end: waits at most `wait` for what is still on its way, and
    // says how the messages fared; what did not arrive in time is dropped.
    virtual Delivery Finish(std::chrono::milliseconds wait) = 0;
};

// The ZeroMQ transport: an XPUB socket, a PUB that also shows the
// subscriptions arriving, so that a run can wait for its subscribers.
class ZmqPublisher final : public Publisher {
public:
    // Binds the socket. Throws zmq::error_t for an endpoint ZeroMQ cannot
    // bind. `send_hwm`: messages queued for each subscriber before ZeroMQ
    // drops that subscriber's newest (which it then sees as a gap).
    // `send_buffer`: the system's buffer for each connection, 0 for its
    // default.
    ZmqPublisher(const std::string& endpoint, int send_hwm, int send_buffer);

    // The endpoint bound, with the port the system chose for "tcp://...:*".
    std::string Endpoint() const override;
    bool Subscribers_Wait(int count, const std::function<bool()>& stop) override;
    // Never blocks: a subscriber whose queue is full loses the message
    // (its gap, not a drop here).
    bool Send(uint16_t unit_id, const std::string& message_id, std::span<const uint8_t> header,
              std::span<const uint8_t> body) override;
    bool Dropped_Any() const override { return false; }
    Delivery Finish(std::chrono::milliseconds wait) override;

private:
    zmq::context_t context_{1};
    zmq::socket_t socket_;
    std::mutex lock_;  // ZeroMQ sockets are not to be used by two threads at once
    int subscriptions_ = 0;
    uint64_t sent_ = 0;
};

// The transport for `endpoint`: tcp:// and ipc:// go to ZeroMQ, nats:// to
// JetStream (a build without libnats says so). Throws std::exception with
// the reason when it cannot start.
std::unique_ptr<Publisher> Publisher_Open(const std::string& endpoint, int send_hwm,
                                          int send_buffer, const JetStreamPublishOptions& js);

// One unit's stream: numbers its blocks and scans and builds its messages.
// The unit's acquisition thread sends its blocks, another thread may send
// its metadata meanwhile.
class UnitStream {
public:
    // Scans are sent in blocks of `block_scans` at least: every message
    // costs the publisher and each subscriber a wake-up, whatever its size.
    // `interval_ns`: the scan interval, 0 with an external clock (a block's
    // time is then when its first fetch came).
    UnitStream(Publisher* publisher, uint64_t session, uint16_t unit_id, uint16_t positions,
               uint32_t block_scans, int64_t interval_ns);

    // `delivered` scans in the library's planar layout, sent once the
    // scans waiting make a block; the triggering scan's index in the stream
    // when known (-1: not yet). `now_ns`: the wall clock read once for this
    // fetch (ns since the epoch), when its last scan had just been taken.
    void Scans_Send(const int16_t* planar, int32_t block_length, int32_t delivered,
                    int64_t trigger_scan, bool overflow, uint64_t now_ns);

    // Sends the scans waiting as a block of their own.
    void Flush();

    // The unit reported lost scans after its last fetch: the messages from
    // here on (the waiting block, the last metadata, the end) say so.
    void Overflow_Note();

    // The metadata, with what the blocks so far have told: `scans` (sent),
    // `trigger_index` and `overflow`. The first one sent carries the
    // session start flag.
    void Metadata_Send(nlohmann::ordered_json metadata);

    // Flushes, then sends the end message (again, if called again).
    void End_Send();

    uint64_t Scans_Sent() const;
    bool Overflow_Seen() const;
    bool Dropped_Seen() const;

private:
    Header Header_Make(MessageKind kind) const;
    void Block_Send();  // the scans waiting, under lock_
    void Message_Send(const std::string& id, const Header& header, std::span<const uint8_t> body);

    mutable std::mutex lock_;  // everything below
    Publisher* publisher_;
    std::string topic_;
    uint64_t session_;
    uint16_t unit_id_;
    uint16_t positions_;
    uint64_t next_sequence_ = 0;
    uint64_t next_scan_ = 0;
    uint32_t block_scans_;
    int64_t interval_ns_;
    std::string id_prefix_;  // "<session>.<unit>.": a message ID's start
    uint64_t metadata_sent_ = 0;
    uint64_t waiting_time_ns_ = 0;  // of the first scan waiting
    std::vector<uint8_t> waiting_;  // encoded scans not yet sent
    uint32_t waiting_scans_ = 0;
    int64_t trigger_scan_ = -1;
    bool overflow_ = false;
    bool dropped_ = false;  // a message of this stream could not be sent
    bool started_ = false;
};

}  // namespace korvex::stream
