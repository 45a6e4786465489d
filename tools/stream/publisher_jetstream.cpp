// SPDX-License-Identifier: MIT
// The JetStream transport of publish: every message stored in one stream,
// replicated as it was created, published without waiting for each
// acknowledgement, and sent again under its ID (so stored once) while the
// cluster cannot take it. The backlog is bounded in memory: the messages on
// their way (backlog_messages), those waiting to be sent again, and the
// bytes the connection holds while it is down (backlog_bytes). A spool
// file would outlast a longer outage, but a recorder behind a cluster that
// is down that long is better told than silently fed hours late; past the
// bound messages are dropped, counted, and flagged in the stream.
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "jetstream_connection.h"
#include "publisher.h"

namespace korvex::stream {
namespace {

// How long one message waits for its acknowledgement before it is sent
// again, and how long a Send may wait for room among those on their way.
constexpr int64_t ACK_WAIT_MS = 2000;
constexpr int64_t STALL_WAIT_MS = 50;
constexpr auto RETRY_PERIOD = std::chrono::milliseconds(500);
// Sent again, a message stays within the server's de-duplication window.
constexpr int64_t DUPLICATE_WINDOW_NS = int64_t{120} * 1000 * 1000 * 1000;

class JetStreamPublisher final : public Publisher {
public:
    JetStreamPublisher(const std::string& endpoint, const JetStreamPublishOptions& options)
        : retry_limit_(static_cast<std::size_t>(options.backlog_messages)) {
        jsOptions js;
        jsOptions_Init(&js);
        js.PublishAsync.MaxPending = options.backlog_messages;
        js.PublishAsync.StallWait = STALL_WAIT_MS;
        js.PublishAsync.AckHandler = &JetStreamPublisher::Ack_Handle;
        js.PublishAsync.AckHandlerClosure = this;
        connection_ = std::make_unique<JetStreamConnection>(endpoint, options.backlog_bytes, &js);
        jsPubOptions_Init(&publish_);
        publish_.MaxWait = ACK_WAIT_MS;
        Stream_Ensure(options);
    }

    ~JetStreamPublisher() override {
        connection_.reset();  // no acknowledgement comes after this
        for (natsMsg* message : retries_) natsMsg_Destroy(message);
    }

    std::string Endpoint() const override {
        return connection_->Endpoint() + " (stream " + stream_ + ")";
    }

    bool Subscribers_Wait(int, const std::function<bool()>&) override { return true; }

    bool Send(uint16_t unit_id, const std::string& message_id, std::span<const uint8_t> header,
              std::span<const uint8_t> body) override {
        std::vector<uint8_t> payload(header.begin(), header.end());
        payload.insert(payload.end(), body.begin(), body.end());
        natsMsg* message = nullptr;
        const std::string subject = Subject_Of(unit_id);
        if (natsMsg_Create(&message, subject.c_str(), nullptr,
                           reinterpret_cast<const char*>(payload.data()),
                           static_cast<int>(payload.size())) != NATS_OK ||
            natsMsgHeader_Set(message, "Nats-Msg-Id", message_id.c_str()) != NATS_OK) {
            natsMsg_Destroy(message);
            Drop_Count(header);
            return false;
        }
        std::lock_guard<std::mutex> hold(send_lock_);
        Retries_Send();
        ++sent_;
        return Publish(message);
    }

    bool Dropped_Any() const override { return dropped_any_; }

    Delivery Finish(std::chrono::milliseconds wait) override {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::lock_guard<std::mutex> hold(send_lock_);
        while (std::chrono::steady_clock::now() < deadline) {
            Retries_Send(true);
            jsPubOptions step;
            jsPubOptions_Init(&step);
            step.MaxWait = 200;
            const bool complete = js_PublishAsyncComplete(connection_->Context(), &step) == NATS_OK;
            std::lock_guard<std::mutex> retries(retry_lock_);
            if (complete && retries_.empty()) break;
        }
        // What is still on its way now is given up.
        natsMsgList pending{};
        std::lock_guard<std::mutex> retries(retry_lock_);
        if (js_PublishAsyncGetPendingList(&pending, connection_->Context()) == NATS_OK) {
            for (int i = 0; i < pending.Count; ++i) {
                Drop(pending.Msgs[i]);
                pending.Msgs[i] = nullptr;  // destroyed by Drop
            }
            natsMsgList_Destroy(&pending);
        }
        for (natsMsg* message : retries_) Drop(message);
        retries_.clear();
        Delivery delivery;
        delivery.sent = sent_;
        delivery.acknowledged = acknowledged_;
        delivery.dropped = dropped_;
        return delivery;
    }

private:
    static void Ack_Handle(jsCtx*, natsMsg* message, jsPubAck* ack, jsPubAckErr* error,
                           void* self) {
        static_cast<JetStreamPublisher*>(self)->Ack_Take(message, ack, error);
    }

    // On the client's own thread: counts the acknowledgement, or keeps the
    // message to be sent again when the cluster did not answer in time
    // (it may be electing a leader, or be down).
    void Ack_Take(natsMsg* message, jsPubAck* ack, jsPubAckErr* error) {
        if (ack != nullptr) {
            ++acknowledged_;
            natsMsg_Destroy(message);
            return;
        }
        const bool again =
            error != nullptr && (error->Err == NATS_TIMEOUT || error->Err == NATS_NO_RESPONDERS ||
                                 error->Err == NATS_CONNECTION_CLOSED);
        std::lock_guard<std::mutex> hold(retry_lock_);
        if (!again) {
            Drop(message);
            return;
        }
        retries_.push_back(message);
        while (retries_.size() > retry_limit_) {
            Drop(retries_.front());
            retries_.pop_front();
        }
    }

    // Under send_lock_.
    bool Publish(natsMsg* message) {
        if (js_PublishMsgAsync(connection_->Context(), &message, &publish_) == NATS_OK) return true;
        std::lock_guard<std::mutex> hold(retry_lock_);
        Drop(message);  // still ours: the client took it only on success
        return false;
    }

    // At most every RETRY_PERIOD: while the cluster elects a leader, every
    // message is refused at once, and is not to be sent again at each block.
    void Retries_Send(bool now = false) {
        const auto at = std::chrono::steady_clock::now();
        if (!now && at - retried_at_ < RETRY_PERIOD) return;
        retried_at_ = at;
        std::deque<natsMsg*> again;
        {
            std::lock_guard<std::mutex> hold(retry_lock_);
            again.swap(retries_);
        }
        for (natsMsg* message : again) Publish(message);
    }

    // Under retry_lock_: what the message carried is counted as lost.
    void Drop(natsMsg* message) {
        const auto* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(message));
        const auto size = static_cast<std::size_t>(natsMsg_GetDataLength(message));
        Drop_Count({data, size < HEADER_BYTES ? size : HEADER_BYTES}, false);
        natsMsg_Destroy(message);
    }

    void Drop_Count(std::span<const uint8_t> header, bool lock = true) {
        std::string error;
        const auto decoded = Header_Decode(header, &error);
        Dropped dropped;
        if (decoded) {
            dropped = {decoded->unit_id, decoded->session, decoded->first_scan,
                       decoded->scan_count};
        }
        dropped_any_ = true;
        if (lock) {
            std::lock_guard<std::mutex> hold(retry_lock_);
            dropped_.push_back(dropped);
        } else {
            dropped_.push_back(dropped);
        }
    }

    void Stream_Ensure(const JetStreamPublishOptions& options) {
        stream_ = options.stream;
        jsStreamInfo* info = nullptr;
        jsErrCode code{};
        natsStatus status =
            js_GetStreamInfo(&info, connection_->Context(), stream_.c_str(), nullptr, &code);
        if (status == NATS_OK) {
            jsStreamInfo_Destroy(info);
            return;
        }
        if (status != NATS_NOT_FOUND) {
            throw std::runtime_error("stream " + stream_ + ": " + Nats_Error(status, code));
        }
        const std::string subjects = std::string(SUBJECT_PREFIX) + ">";
        const char* subject_list[] = {subjects.c_str()};
        jsStreamConfig config;
        jsStreamConfig_Init(&config);
        config.Name = stream_.c_str();
        config.Subjects = subject_list;
        config.SubjectsLen = 1;
        config.Storage = js_FileStorage;
        config.Retention = js_LimitsPolicy;
        config.Replicas = options.replicas;
        config.MaxAge = static_cast<int64_t>(options.max_age_s * 1e9);
        config.MaxBytes = options.max_bytes;
        config.Duplicates = DUPLICATE_WINDOW_NS;
        status = js_AddStream(&info, connection_->Context(), &config, nullptr, &code);
        if (status != NATS_OK) {
            throw std::runtime_error("cannot create stream " + stream_ + " (" +
                                     std::to_string(options.replicas) +
                                     " replicas): " + Nats_Error(status, code));
        }
        jsStreamInfo_Destroy(info);
    }

    std::unique_ptr<JetStreamConnection> connection_;
    jsPubOptions publish_{};
    std::string stream_;
    std::size_t retry_limit_;
    std::mutex send_lock_;   // publishing, one thread at a time
    std::mutex retry_lock_;  // retries_ and dropped_, also the client's thread
    std::deque<natsMsg*> retries_;
    std::vector<Dropped> dropped_;
    std::atomic<bool> dropped_any_{false};
    std::atomic<uint64_t> acknowledged_{0};
    uint64_t sent_ = 0;
    std::chrono::steady_clock::time_point retried_at_{};  // under send_lock_
};

}  // namespace

std::unique_ptr<Publisher> JetStream_Publisher_Make(const std::string& endpoint,
                                                    const JetStreamPublishOptions& options) {
    return std::make_unique<JetStreamPublisher>(endpoint, options);
}

}  // namespace korvex::stream
