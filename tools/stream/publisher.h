/* SPDX-License-Identifier: MIT */
// The publishing end: one publishing socket shared by every unit's
// acquisition thread, and the messages of one unit's stream built for it.
// The socket is an XPUB, a PUB that also shows the subscriptions arriving,
// so that a run can wait for its subscribers before it starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include "stream_messages.h"

namespace korvex::stream {

class Publisher {
public:
    // Binds the socket. Throws zmq::error_t for an endpoint ZeroMQ cannot
    // bind. `send_hwm`: messages queued for each subscriber before ZeroMQ
    // drops that subscriber's newest (which it then sees as a gap).
    // `send_buffer`: the system's buffer for each connection, 0 for its
    // default.
    Publisher(const std::string& endpoint, int send_hwm, int send_buffer);

    // The endpoint bound, with the port the system chose for "tcp://...:*".
    std::string Endpoint() const;

    // Waits until `count` subscriptions have arrived (each subscriber
    // subscribes once), or `stop` says to give up, which it is asked every
    // 100 ms. Returns whether they all arrived.
    bool Subscribers_Wait(int count, const std::function<bool()>& stop);

    // Sends one message; any thread may call it. Never blocks: a subscriber
    // whose queue is full loses the message.
    void Send(const std::string& topic, std::span<const uint8_t> header,
              std::span<const uint8_t> body);

private:
    zmq::context_t context_{1};
    zmq::socket_t socket_;
    std::mutex lock_;  // ZeroMQ sockets are not to be used by two threads at once
    int subscriptions_ = 0;
};

// One unit's stream: numbers its blocks and scans and builds its messages.
// The unit's acquisition thread sends its blocks, another thread may send
// its metadata meanwhile.
class UnitStream {
public:
    // Scans are sent in blocks of `block_scans` at least: every message
    // costs the publisher and each subscriber a wake-up, whatever its size.
    UnitStream(Publisher* publisher, uint64_t session, uint16_t unit_id, uint16_t positions,
               uint32_t block_scans);

    // `delivered` scans in the library's planar layout, sent once the
    // scans waiting make a block; the triggering scan's index in the stream
    // when known (-1: not yet).
    void Scans_Send(const int16_t* planar, int32_t block_length, int32_t delivered,
                    int64_t trigger_scan, bool overflow);

    // Sends the scans waiting as a block of their own.
    void Flush();

    // The metadata, with what the blocks so far have told: `scans` (sent),
    // `trigger_index` and `overflow`. The first one sent carries the
    // session start flag.
    void Metadata_Send(nlohmann::ordered_json metadata);

    // Flushes, then sends the end message (again, if called again).
    void End_Send();

    uint64_t Scans_Sent() const;
    bool Overflow_Seen() const;

private:
    Header Header_Make(MessageKind kind) const;
    void Block_Send();  // the scans waiting, under lock_

    mutable std::mutex lock_;  // everything below
    Publisher* publisher_;
    std::string topic_;
    uint64_t session_;
    uint16_t unit_id_;
    uint16_t positions_;
    uint64_t next_sequence_ = 0;
    uint64_t next_scan_ = 0;
    uint32_t block_scans_;
    std::vector<uint8_t> waiting_;  // encoded scans not yet sent
    uint32_t waiting_scans_ = 0;
    int64_t trigger_scan_ = -1;
    bool overflow_ = false;
    bool started_ = false;
};

}  // namespace korvex::stream
