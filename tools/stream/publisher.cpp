// SPDX-License-Identifier: MIT
#include "publisher.h"

#include "subscriber.h"

namespace korvex::stream {

Publisher::Publisher(const std::string& endpoint, int send_hwm, int send_buffer)
    : socket_(context_, zmq::socket_type::xpub) {
    socket_.set(zmq::sockopt::sndhwm, send_hwm);
    if (send_buffer > 0) socket_.set(zmq::sockopt::sndbuf, send_buffer);
    socket_.set(zmq::sockopt::xpub_verbose, 1);  // every subscription, not only a topic's first
    // The end messages still queued at exit get a moment to leave.
    socket_.set(zmq::sockopt::linger, 1000);
    socket_.bind(endpoint);
}

std::string Publisher::Endpoint() const { return socket_.get(zmq::sockopt::last_endpoint); }

bool Publisher::Subscribers_Wait(int count, const std::function<bool()>& stop) {
    std::lock_guard<std::mutex> hold(lock_);
    while (subscriptions_ < count) {
        if (stop()) return false;
        Poll(socket_, std::chrono::milliseconds(100));
        zmq::message_t message;
        while (socket_.recv(message, zmq::recv_flags::dontwait)) {
            // A subscription is byte 1 and the topic; byte 0 is its withdrawal.
            if (message.size() > 0 && static_cast<const uint8_t*>(message.data())[0] == 1) {
                ++subscriptions_;
            }
        }
    }
    return true;
}

void Publisher::Send(const std::string& topic, std::span<const uint8_t> header,
                     std::span<const uint8_t> body) {
    std::lock_guard<std::mutex> hold(lock_);
    socket_.send(zmq::buffer(topic), zmq::send_flags::sndmore);
    socket_.send(zmq::buffer(header.data(), header.size()), zmq::send_flags::sndmore);
    socket_.send(zmq::buffer(body.data(), body.size()), zmq::send_flags::none);
}

UnitStream::UnitStream(Publisher* publisher, uint64_t session, uint16_t unit_id, uint16_t positions,
                       uint32_t block_scans)
    : publisher_(publisher),
      topic_(Topic_Of(unit_id)),
      session_(session),
      unit_id_(unit_id),
      positions_(positions),
      block_scans_(block_scans) {}

Header UnitStream::Header_Make(MessageKind kind) const {
    Header header;
    header.kind = kind;
    header.session = session_;
    header.sequence = next_sequence_;
    header.first_scan = next_scan_;
    header.unit_id = unit_id_;
    header.positions = positions_;
    header.flags = overflow_ ? FLAG_OVERFLOW : 0;
    return header;
}

uint64_t UnitStream::Scans_Sent() const {
    std::lock_guard<std::mutex> hold(lock_);
    return next_scan_;
}

bool UnitStream::Overflow_Seen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return overflow_;
}

void UnitStream::Scans_Send(const int16_t* planar, int32_t block_length, int32_t delivered,
                            int64_t trigger_scan, bool overflow) {
    if (delivered <= 0) return;
    const auto bytes = Codes_Encode(planar, block_length, delivered, positions_);
    std::lock_guard<std::mutex> hold(lock_);
    overflow_ = overflow_ || overflow;
    if (trigger_scan >= 0) trigger_scan_ = trigger_scan;
    waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
    waiting_scans_ += static_cast<uint32_t>(delivered);
    if (waiting_scans_ >= block_scans_) Block_Send();
}

void UnitStream::Flush() {
    std::lock_guard<std::mutex> hold(lock_);
    Block_Send();
}

void UnitStream::Block_Send() {
    if (waiting_scans_ == 0) return;
    Header header = Header_Make(MessageKind::Block);
    header.scan_count = waiting_scans_;
    const auto first = static_cast<int64_t>(next_scan_);
    if (trigger_scan_ >= first && trigger_scan_ < first + waiting_scans_) {
        header.trigger_scan = trigger_scan_;
    }
    publisher_->Send(topic_, Header_Encode(header), waiting_);
    ++next_sequence_;
    next_scan_ += waiting_scans_;
    waiting_.clear();
    waiting_scans_ = 0;
}

void UnitStream::Metadata_Send(nlohmann::ordered_json metadata) {
    std::lock_guard<std::mutex> hold(lock_);
    metadata["scans"] = next_scan_;
    metadata["trigger_index"] =
        trigger_scan_ >= 0 ? nlohmann::ordered_json(trigger_scan_) : nullptr;
    metadata["overflow"] = overflow_;
    Header header = Header_Make(MessageKind::Metadata);
    if (!started_) header.flags |= FLAG_SESSION_START;
    started_ = true;
    const std::string text = metadata.dump();
    publisher_->Send(topic_, Header_Encode(header),
                     {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void UnitStream::End_Send() {
    std::lock_guard<std::mutex> hold(lock_);
    Block_Send();
    publisher_->Send(topic_, Header_Encode(Header_Make(MessageKind::End)), {});
}

}  // namespace korvex::stream
