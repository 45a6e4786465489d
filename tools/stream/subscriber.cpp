// SPDX-License-Identifier: MIT
#include "subscriber.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include <zmq_addon.hpp>

namespace korvex::stream {
namespace {

// How long the source must have been silent before Next has the reader judge messages still
// waiting behind a hole.
constexpr auto REORDER_QUIET = std::chrono::seconds(3);

// A view into the frame, not a copy: it is valid only while the message_t lives and is unchanged.
std::span<const uint8_t> Bytes(const zmq::message_t& frame) {
    return {static_cast<const uint8_t*>(frame.data()), frame.size()};
}

}  // namespace

bool Poll(zmq::socket_t& socket, std::chrono::milliseconds timeout) {
    zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
    try {
        zmq::poll(&item, 1, timeout);
    } catch (const zmq::error_t& e) {
        if (e.num() != EINTR) throw;
        return false;  // a signal: the caller looks at why
    }
    // Also reached when the timeout ran out with nothing received, so true is no promise of a
    // message: the caller has to try to receive and may still find none.
    return true;
}

ZmqSubscriber::ZmqSubscriber(const std::vector<std::string>& endpoints, const Options& options)
    : Subscriber(options), socket_(context_, zmq::socket_type::sub) {
    // Options come before the connects, since ZeroMQ applies a high-water mark only to connections
    // made after it is set.
    socket_.set(zmq::sockopt::rcvhwm, options.receive_hwm);
    socket_.set(zmq::sockopt::linger, 0);
    socket_.set(zmq::sockopt::subscribe, options.topic);
    for (const auto& endpoint : endpoints) socket_.connect(endpoint);
}

bool ZmqSubscriber::Receive(std::chrono::milliseconds timeout, const FramesTake& take) {
    // Tries the queue first and polls only when it is empty, so a waiting message costs no poll;
    // the second try picks up what the poll waited for.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<zmq::message_t> frames;
        bool received = false;
        try {
            received =
                zmq::recv_multipart(socket_, std::back_inserter(frames), zmq::recv_flags::dontwait)
                    .has_value();
        } catch (const zmq::error_t& e) {
            if (e.num() != EINTR) throw;
            return false;
        }
        if (received) {
            std::vector<std::span<const uint8_t>> bytes;
            // These spans point into `frames`, which goes when this call returns: `take` must copy
            // whatever it keeps.
            for (const auto& frame : frames) bytes.push_back(Bytes(frame));
            take(bytes);
            return true;
        }
        if (attempt == 0 && !Poll(socket_, timeout)) return false;
    }
    return false;
}

std::optional<Event> Subscriber::Next(std::chrono::milliseconds timeout) {
    // One deadline for the whole call: messages that yield no event use up the time instead of
    // starting it again.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const FramesTake take = [this](std::span<const std::span<const uint8_t>> frames) {
        for (auto& event : reader_.Take(frames)) pending_.push_back(std::move(event));
    };
    while (true) {
        if (!pending_.empty()) {
            Event event = std::move(pending_.front());
            pending_.pop_front();
            return event;
        }
        // May be negative after a slow turn; clamped to 0 below, so even a zero timeout tries the
        // source once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Read before the wait, so an empty wait counts as silence only from the next turn or
        // call: last heard 1 s ago, an empty 5 s wait returns nothing, and the next empty one sees
        // 6 s and flushes.
        const auto now = std::chrono::steady_clock::now();
        if (Receive(std::max(left, std::chrono::milliseconds(0)), take)) {
            heard_at_ = now;
        } else if (pending_.empty()) {
            // Quiet for a while: what waits for a message missing before
            // it will not see it come.
            if (now - heard_at_ < REORDER_QUIET) return std::nullopt;
            for (auto& event : reader_.Reorder_Flush()) pending_.push_back(std::move(event));
            if (pending_.empty()) return std::nullopt;
        }
        if (pending_.empty() && left.count() <= 0) return std::nullopt;
    }
}

bool Endpoint_Is_JetStream(const std::string& endpoint) { return endpoint.starts_with("nats://"); }

std::string Session_Text(uint64_t session) {
    // 16 digits and the terminating null; zero padding keeps the width fixed, so 255 gives
    // 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(session));
    return text;
}

std::string Gap_Describe(const Gap& gap) {
    std::string text = gap.cause == GapCause::Restart ? "the publisher restarted: " : "";
    const std::string unit = " of unit " + std::to_string(gap.unit_id);
    if (!gap.scans) {
        text += "lost the scans from " + std::to_string(gap.first_scan) + unit +
                " to the end of stream " + Session_Text(gap.session) + " (how many is unknown)";
    } else if (*gap.scans == 0) {
        text += "stream " + Session_Text(gap.session) + unit + " read from its first scan";
    } else {
        // The last scan is inclusive, hence the - 1; a count of 0 is handled above, as 0 + 0 - 1
        // would wrap.
        text += "lost scans " + std::to_string(gap.first_scan) + " to " +
                std::to_string(gap.first_scan + *gap.scans - 1) + unit + " (" +
                std::to_string(*gap.scans) + (*gap.scans == 1 ? " scan" : " scans") + ", stream " +
                Session_Text(gap.session) + ")";
    }
    return text;
}

nlohmann::ordered_json Gap_Json(const Gap& gap, uint64_t row) {
    using json = nlohmann::ordered_json;
    // The session goes out as text because many JSON readers hold numbers as doubles, exact only
    // to 2^53; null scans means an unknown count, distinct from 0.
    return {{"row", row},
            {"session", Session_Text(gap.session)},
            {"first_scan", gap.first_scan},
            {"scans", gap.scans ? json(*gap.scans) : json(nullptr)},
            {"cause", gap.cause == GapCause::Restart ? "restart" : "lost"}};
}

}  // namespace korvex::stream
