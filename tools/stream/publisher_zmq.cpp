// SPDX-License-Identifier: MIT
#include "publisher.h"
#include "subscriber.h"

namespace korvex::stream {

// Sends each message over one XPUB socket as three frames: topic, header and body. A single mutex
// guards the socket and both counters, since the units' threads share them. Nothing is
// acknowledged here, so Finish can report only how many messages were handed over.
ZmqPublisher::ZmqPublisher(const std::string& endpoint, int send_hwm, int send_buffer)
    : socket_(context_, zmq::socket_type::xpub) {
    // Options are set before bind, as ZeroMQ applies the queue limits only to connections made
    // afterwards.
    socket_.set(zmq::sockopt::sndhwm, send_hwm);
    if (send_buffer > 0) socket_.set(zmq::sockopt::sndbuf, send_buffer);
    socket_.set(zmq::sockopt::xpub_verbose, 1);  // every subscription, not only a topic's first
    // The end messages still queued at exit get a moment to leave.
    socket_.set(zmq::sockopt::linger, 1000);
    socket_.bind(endpoint);
}

std::string ZmqPublisher::Endpoint() const { return socket_.get(zmq::sockopt::last_endpoint); }

bool ZmqPublisher::Subscribers_Wait(int count, const std::function<bool()>& stop) {
    std::lock_guard<std::mutex> hold(lock_);
    while (subscriptions_ < count) {
        if (stop()) return false;
        Poll(socket_, std::chrono::milliseconds(100));
        zmq::message_t message;
        while (socket_.recv(message, zmq::recv_flags::dontwait)) {
            // A subscription is byte 1 and the topic; byte 0 is its withdrawal.
            if (message.size() > 0 && static_cast<const uint8_t*>(message.data())[0] == 1) {
                // A withdrawal takes nothing off the count.
                ++subscriptions_;
            }
        }
    }
    return true;
}

bool ZmqPublisher::Send(uint16_t unit_id, const std::string&, std::span<const uint8_t> header,
                        std::span<const uint8_t> body) {
    const std::string topic = Topic_Of(unit_id);
    std::lock_guard<std::mutex> hold(lock_);
    // The lock spans all three sends: another thread's frame in between would end up inside this
    // multipart message.
    socket_.send(zmq::buffer(topic), zmq::send_flags::sndmore);
    socket_.send(zmq::buffer(header.data(), header.size()), zmq::send_flags::sndmore);
    socket_.send(zmq::buffer(body.data(), body.size()), zmq::send_flags::none);
    ++sent_;
    return true;
}

// The wait goes unused: the socket's linger covers what is still queued.
Delivery ZmqPublisher::Finish(std::chrono::milliseconds) {
    std::lock_guard<std::mutex> hold(lock_);
    Delivery delivery;
    delivery.sent = sent_;
    return delivery;
}

}  // namespace korvex::stream
