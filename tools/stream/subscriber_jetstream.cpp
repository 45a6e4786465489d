// SPDX-License-Identifier: MIT
// The JetStream transport of record: a pull consumer on the stream, whose
// messages are acknowledged only once the caller says they are stored
// (Taken_Confirm), all at once up to the last one taken.
//
// A durable consumer met again (the recorder was killed, and runs again
// under the same name) goes on after the last message acknowledged: it is
// made anew from there, so that what was delivered to the dead recorder and
// never acknowledged comes again first, in the stream's order, rather than
// after what follows it once the server's wait for its acknowledgement has
// run out. For the same reason the consumer is made anew after the message
// last acknowledged whenever deliveries went missing on the way (a server went
// down with a fetch's answer: its consumer sequence numbers jump), or a
// fetch failed: the stream itself is in order, a pull consumer after an
// outage is not.
#include <algorithm>
#include <random>
#include <stdexcept>
#include <thread>

#include "jetstream_connection.h"
#include "jetstream_transport.h"

namespace korvex::stream {
namespace {

constexpr int FETCH_BATCH = 256;
// A unit's messages out of order by at most this many (sent again after an
// outage): over a minute of blocks at the default 20 ms.
constexpr std::size_t REORDER_WINDOW = 4096;
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(100);
constexpr auto QUIET_CHECK = std::chrono::seconds(2);
// Delivered and not yet acknowledged: a recorder flushes well within it.
constexpr int64_t MAX_ACK_PENDING = 65536;
constexpr int64_t ACK_WAIT_NS = int64_t{60} * 1000 * 1000 * 1000;

// The stream is not there (yet): the publisher makes it.
struct StreamMissing : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Name_Draw() {
    std::random_device device;
    return "korvex_record_" + std::to_string(device()) + std::to_string(device());
}

class JetStreamSubscriber final : public Subscriber {
public:
    JetStreamSubscriber(const std::string& endpoint, const Options& options)
        : Subscriber(options, REORDER_WINDOW),
          stream_(options.jetstream.stream),
          durable_(options.jetstream.durable.empty() ? Name_Draw() : options.jetstream.durable),
          subject_(Subject_Filter(options.topic)),
          start_(options.jetstream.start),
          owned_(options.jetstream.durable.empty()) {
        connection_ = std::make_unique<JetStreamConnection>(endpoint, 8 << 20, nullptr);
        try {
            Consumer_Make(start_, 0);
            Subscribe();
        } catch (const StreamMissing&) {
            reset_due_ = true;  // a recorder started before the publisher waits for its stream
        }
    }

    ~JetStreamSubscriber() override {
        natsMsgList_Destroy(&batch_);   // not acknowledged: delivered again
        natsMsg_Destroy(unconfirmed_);  // likewise
        natsSubscription_Destroy(subscription_);
        if (owned_) {
            jsErrCode code{};
            js_DeleteConsumer(connection_->Context(), stream_.c_str(), durable_.c_str(), nullptr,
                              &code);
        }
    }

    bool Taken_Confirm(std::string* error) override {
        if (unconfirmed_ == nullptr || Reader_Holding()) return true;
        jsErrCode code{};
        const natsStatus status = natsMsg_AckSync(unconfirmed_, nullptr, &code);
        natsMsg_Destroy(unconfirmed_);
        unconfirmed_ = nullptr;
        if (status == NATS_OK) {
            unconfirmed_from_ = 0;
            return true;
        }
        *error = "cannot acknowledge what was recorded to stream " + stream_ + ": " +
                 Nats_Error(status, code);
        return false;
    }

    // Not while messages received are held: acknowledged, they would not
    // come again to a recorder started after a kill.
    bool Confirm_Due() const override {
        return unconfirmed_ != nullptr && next_ >= batch_.Count && !Reader_Holding();
    }

protected:
    bool Receive(std::chrono::milliseconds timeout, const FramesTake& take) override {
        if (reset_due_ && !Reset()) {
            std::this_thread::sleep_for(std::min(timeout, RETRY_PAUSE));
            return false;
        }
        if (next_ >= batch_.Count && !Fetch(timeout)) return false;
        natsMsg* message = batch_.Msgs[next_];
        batch_.Msgs[next_++] = nullptr;
        jsMsgMetaData* meta = nullptr;
        uint64_t consumer_sequence = 0;
        uint64_t stream_sequence = 0;
        if (natsMsg_GetMetaData(&meta, message) == NATS_OK) {
            consumer_sequence = meta->Sequence.Consumer;
            stream_sequence = meta->Sequence.Stream;
            jsMsgMetaData_Destroy(meta);
        }
        if (last_consumer_ != 0 && consumer_sequence != last_consumer_ + 1) {
            // Deliveries lost on the way: made anew after the last taken.
            natsMsg_Destroy(message);
            reset_due_ = true;
            return false;
        }
        last_consumer_ = consumer_sequence;
        // Delivered again, taken before: not taken twice, but acknowledged
        // with the rest.
        const bool again = stream_sequence != 0 && stream_sequence <= last_stream_;
        if (!again) {
            if (stream_sequence != 0) last_stream_ = stream_sequence;
            Frames_Take(message, take);
        }
        Unconfirmed_Hold(message, stream_sequence);
        return true;
    }

private:
    // Acknowledging the last acknowledges every one before it.
    void Unconfirmed_Hold(natsMsg* message, uint64_t stream_sequence) {
        natsMsg_Destroy(unconfirmed_);
        unconfirmed_ = message;
        if (stream_sequence != 0 &&
            (unconfirmed_from_ == 0 || stream_sequence < unconfirmed_from_)) {
            unconfirmed_from_ = stream_sequence;
        }
    }

    // The next batch; false when none came in `timeout`, or the fetch
    // failed (the server went away, the cluster is electing a leader: the
    // client reconnects meanwhile, and the consumer is made anew).
    bool Fetch(std::chrono::milliseconds timeout) {
        natsMsgList_Destroy(&batch_);
        batch_ = {};
        next_ = 0;
        jsErrCode code{};
        const natsStatus status = natsSubscription_Fetch(
            &batch_, subscription_, FETCH_BATCH, std::max<int64_t>(timeout.count(), 1), &code);
        if (status != NATS_OK && status != NATS_TIMEOUT) {
            reset_due_ = true;
            std::this_thread::sleep_for(std::min(timeout, RETRY_PAUSE));
        }
        const auto now = std::chrono::steady_clock::now();
        if (batch_.Count > 0) {
            quiet_since_ = now;
        } else if (now - quiet_since_ >= QUIET_CHECK) {
            // After an outage a pull consumer can fall silent with messages
            // left for it: asked, and made anew when so.
            quiet_since_ = now;
            jsConsumerInfo* info = nullptr;
            jsErrCode info_code{};
            if (js_GetConsumerInfo(&info, connection_->Context(), stream_.c_str(), durable_.c_str(),
                                   nullptr, &info_code) == NATS_OK) {
                if (info->NumPending > 0) reset_due_ = true;
                jsConsumerInfo_Destroy(info);
            } else {
                reset_due_ = true;
            }
        }
        return batch_.Count > 0;
    }

    static void Frames_Take(natsMsg* message, const FramesTake& take) {
        const std::string_view subject = natsMsg_GetSubject(message);
        const auto unit = Subject_Unit(subject);
        const std::string topic = unit ? Topic_Of(*unit) : std::string(subject);
        const auto* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(message));
        const auto size = static_cast<std::size_t>(natsMsg_GetDataLength(message));
        const std::size_t header = size < HEADER_BYTES ? size : HEADER_BYTES;
        const std::span<const uint8_t> frames[] = {
            {reinterpret_cast<const uint8_t*>(topic.data()), topic.size()},
            {data, header},
            {data + header, size - header}};
        take(frames);
    }

    void Subscribe() {
        jsSubOptions sub;
        jsSubOptions_Init(&sub);
        sub.Stream = stream_.c_str();
        sub.Consumer = durable_.c_str();
        sub.ManualAck = true;
        jsErrCode code{};
        const natsStatus status = js_PullSubscribe(&subscription_, connection_->Context(), nullptr,
                                                   durable_.c_str(), nullptr, &sub, &code);
        if (status != NATS_OK) {
            subscription_ = nullptr;
            throw std::runtime_error("cannot subscribe to stream " + stream_ + ": " +
                                     Nats_Error(status, code));
        }
    }

    // The consumer made anew after the last message acknowledged; false
    // while the cluster cannot.
    //
    // A message refers to its subscription, which goes here: the one held
    // for acknowledgement goes first, unacknowledged (it may not be stored
    // yet), and the new consumer begins at the first message taken since
    // the last acknowledgement, so that those come again, are not taken
    // twice, and are acknowledged through it.
    bool Reset() {
        natsMsgList_Destroy(&batch_);
        batch_ = {};
        next_ = 0;
        natsMsg_Destroy(unconfirmed_);
        unconfirmed_ = nullptr;
        natsSubscription_Destroy(subscription_);
        subscription_ = nullptr;
        uint64_t from = unconfirmed_from_;
        if (from == 0 && last_stream_ != 0) from = last_stream_ + 1;
        try {
            Consumer_Make(start_, from);
            Subscribe();
        } catch (const std::runtime_error&) {
            return false;
        }
        reset_due_ = false;
        last_consumer_ = 0;
        return true;
    }

    // The consumer: made as `start` says when it is new, or from
    // `from_sequence` when that is not 0; when a durable one of this name
    // exists, made anew from the message after the last one it had
    // acknowledged.
    void Consumer_Make(const StartAt& start, uint64_t from_sequence) {
        jsConsumerConfig config;
        jsConsumerConfig_Init(&config);
        config.Durable = durable_.c_str();
        config.FilterSubject = subject_.c_str();
        config.AckPolicy = js_AckAll;
        config.AckWait = ACK_WAIT_NS;
        config.MaxAckPending = MAX_ACK_PENDING;
        switch (start.kind) {
            case StartAt::Kind::First:
            case StartAt::Kind::Scan: config.DeliverPolicy = js_DeliverAll; break;
            case StartAt::Kind::New: config.DeliverPolicy = js_DeliverNew; break;
            case StartAt::Kind::Time:
                config.DeliverPolicy = js_DeliverByStartTime;
                config.OptStartTime = static_cast<int64_t>(start.value);
                break;
        }
        jsCtx* js = connection_->Context();
        jsConsumerInfo* info = nullptr;
        jsErrCode code{};
        natsStatus status =
            js_GetConsumerInfo(&info, js, stream_.c_str(), durable_.c_str(), nullptr, &code);
        if (status == NATS_OK) {
            const uint64_t acknowledged = info->AckFloor.Stream;
            const jsDeliverPolicy policy = info->Config->DeliverPolicy;
            const uint64_t start_sequence = info->Config->OptStartSeq;
            const int64_t start_time = info->Config->OptStartTime;
            jsConsumerInfo_Destroy(info);
            if (from_sequence == 0 && acknowledged > 0) from_sequence = acknowledged + 1;
            if (from_sequence == 0) {
                config.DeliverPolicy = policy;
                config.OptStartSeq = start_sequence;
                config.OptStartTime = start_time;
            }
            status = js_DeleteConsumer(js, stream_.c_str(), durable_.c_str(), nullptr, &code);
            if (status != NATS_OK) {
                throw std::runtime_error("consumer " + durable_ + ": " + Nats_Error(status, code));
            }
        } else if (code == JSStreamNotFoundErr) {
            throw StreamMissing("stream " + stream_ + " not found");
        } else if (status != NATS_NOT_FOUND) {
            throw std::runtime_error("stream " + stream_ + ", consumer " + durable_ + ": " +
                                     Nats_Error(status, code));
        }
        if (from_sequence != 0) {
            config.DeliverPolicy = js_DeliverByStartSequence;
            config.OptStartSeq = from_sequence;
            config.OptStartTime = 0;
        }
        status = js_AddConsumer(&info, js, stream_.c_str(), &config, nullptr, &code);
        if (status != NATS_OK && code == JSStreamNotFoundErr) {
            throw StreamMissing("stream " + stream_ + " not found");
        }
        if (status != NATS_OK) {
            throw std::runtime_error("cannot make consumer " + durable_ + " on stream " + stream_ +
                                     ": " + Nats_Error(status, code));
        }
        jsConsumerInfo_Destroy(info);
    }

    std::string stream_;
    std::string durable_;
    std::string subject_;
    StartAt start_;
    bool owned_;  // made for this run only: removed at its end
    std::unique_ptr<JetStreamConnection> connection_;
    natsSubscription* subscription_ = nullptr;
    natsMsgList batch_{};
    int next_ = 0;
    natsMsg* unconfirmed_ = nullptr;  // the last message taken, not yet acknowledged
    uint64_t unconfirmed_from_ = 0;   // the stream's sequence of the first not acknowledged, 0 none
    uint64_t last_consumer_ = 0;      // the consumer's sequence of the last delivery, 0 none yet
    uint64_t last_stream_ = 0;        // the stream's sequence of the last message taken
    bool reset_due_ = false;
    std::chrono::steady_clock::time_point quiet_since_ = std::chrono::steady_clock::now();
};

}  // namespace

std::unique_ptr<Subscriber> JetStream_Subscriber_Make(const std::string& endpoint,
                                                      const Subscriber::Options& options) {
    return std::make_unique<JetStreamSubscriber>(endpoint, options);
}

}  // namespace korvex::stream
