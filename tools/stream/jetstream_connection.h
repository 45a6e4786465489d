/* SPDX-License-Identifier: MIT */
// A connection to a NATS cluster with its JetStream context, what the
// JetStream publisher and subscriber share: endpoints "nats://h1:4222,
// h2:4222" (every server of the cluster, or some: the rest are learnt),
// reconnecting for as long as the process runs, each unit on subject
// korvex.unit.<id>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nats/nats.h>

namespace korvex::stream {

inline constexpr std::string_view SUBJECT_PREFIX = "korvex.unit.";
inline constexpr std::string_view NATS_SCHEME = "nats://";

// "korvex.unit.3".
std::string Subject_Of(uint16_t unit_id);

// The unit of "korvex.unit.<id>" (as Topic_Unit reads a topic); nothing
// for any other subject.
std::optional<uint16_t> Subject_Unit(std::string_view subject);

// The subject a topic or prefix of topics takes: "korvex/unit/3" the unit's
// own, anything else every unit's.
std::string Subject_Filter(const std::string& topic);

// "NATS timeout: no responders" and the like, for a message.
std::string Nats_Error(natsStatus status, jsErrCode code = static_cast<jsErrCode>(0));

class JetStreamConnection {
public:
    // Connects to `endpoint` (nats://host:port[,host:port...]); throws
    // std::runtime_error with the reason when no server answers.
    // `reconnect_buffer`: bytes of messages published while the connection
    // is down, held for when it is back. `js_options` configures the
    // JetStream context (publish acknowledgements).
    JetStreamConnection(const std::string& endpoint, int64_t reconnect_buffer,
                        jsOptions* js_options);
    ~JetStreamConnection();
    JetStreamConnection(const JetStreamConnection&) = delete;
    JetStreamConnection& operator=(const JetStreamConnection&) = delete;

    natsConnection* Connection() const { return connection_; }
    jsCtx* Context() const { return context_; }
    const std::string& Endpoint() const { return endpoint_; }

private:
    std::string endpoint_;
    natsOptions* options_ = nullptr;
    natsConnection* connection_ = nullptr;
    jsCtx* context_ = nullptr;
};

}  // namespace korvex::stream
