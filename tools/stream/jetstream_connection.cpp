// SPDX-License-Identifier: MIT
#include "jetstream_connection.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include "stream_messages.h"

namespace korvex::stream {

std::string Subject_Of(uint16_t unit_id) {
    return std::string(SUBJECT_PREFIX) + std::to_string(unit_id);
}

// Swaps the subject prefix for the topic prefix and lets Topic_Unit judge the rest, so both
// spellings accept the same unit IDs: the "3" of "korvex.unit.3" is read as it would be in
// "korvex/unit/3".
std::optional<uint16_t> Subject_Unit(std::string_view subject) {
    if (!subject.starts_with(SUBJECT_PREFIX)) return std::nullopt;
    return Topic_Unit(std::string(TOPIC_PREFIX) +
                      std::string(subject.substr(SUBJECT_PREFIX.size())));
}

// In NATS ">" matches one or more trailing tokens, so a topic that Topic_Unit cannot read as one
// unit widens to every unit instead of failing.
std::string Subject_Filter(const std::string& topic) {
    if (const auto unit = Topic_Unit(topic)) return Subject_Of(*unit);
    return std::string(SUBJECT_PREFIX) + ">";
}

std::string Nats_Error(natsStatus status, jsErrCode code) {
    std::string text = natsStatus_GetText(status);
    const char* last = nats_GetLastError(nullptr);
    // The library keeps its last error per thread, so this must run on the thread of the failed
    // call, before another library call there. The detail is added when it says more than the
    // status text.
    if (last != nullptr && *last != '\0' && text != last) text += std::string(": ") + last;
    if (code != 0) text += " (JetStream error " + std::to_string(static_cast<int>(code)) + ")";
    return text;
}

namespace {

// "nats://a:4222,b:4222" as each server's own URL.
std::vector<std::string> Servers_Of(const std::string& endpoint) {
    std::vector<std::string> servers;
    std::string_view rest(endpoint);
    if (rest.starts_with(NATS_SCHEME)) rest.remove_prefix(NATS_SCHEME.size());
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view server = rest.substr(0, comma);
        if (server.starts_with(NATS_SCHEME)) server.remove_prefix(NATS_SCHEME.size());
        if (server.empty()) throw std::runtime_error(endpoint + ": an empty server in the list");
        servers.push_back(std::string(NATS_SCHEME) + std::string(server));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (servers.empty()) throw std::runtime_error(endpoint + ": no server given");
    return servers;
}

void Check(natsStatus status, const std::string& what) {
    if (status != NATS_OK) throw std::runtime_error(what + ": " + Nats_Error(status));
}

}  // namespace

JetStreamConnection::JetStreamConnection(const std::string& endpoint, int64_t reconnect_buffer,
                                         jsOptions* js_options)
    : endpoint_(endpoint) {
    const std::vector<std::string> servers = Servers_Of(endpoint);
    std::vector<const char*> urls;
    // These pointers borrow the strings in `servers`, which must stay unchanged for as long as
    // `urls` is used.
    for (const auto& server : servers) urls.push_back(server.c_str());
    try {
        Check(natsOptions_Create(&options_), "NATS options");
        Check(natsOptions_SetServers(options_, urls.data(), static_cast<int>(urls.size())),
              endpoint);
        // Down servers are waited for as long as the run goes on; a dead
        // connection is noticed within about two seconds.
        Check(natsOptions_SetMaxReconnect(options_, -1), "NATS options");
        Check(natsOptions_SetReconnectWait(options_, 200), "NATS options");
        Check(natsOptions_SetPingInterval(options_, 1000), "NATS options");
        Check(natsOptions_SetMaxPingsOut(options_, 2), "NATS options");
        Check(natsOptions_SetTimeout(options_, 2000), "NATS options");
        // The library takes an int: a buffer of 3221225472 bytes is cut to 2147483647, where a
        // plain cast would turn it negative.
        const int64_t most = std::numeric_limits<int>::max();
        Check(natsOptions_SetReconnectBufSize(
                  options_, static_cast<int>(reconnect_buffer < most ? reconnect_buffer : most)),
              "NATS options");
        Check(natsConnection_Connect(&connection_, options_), "cannot connect to " + endpoint);
        Check(natsConnection_JetStream(&context_, connection_, js_options), "JetStream");
    } catch (...) {
        // A constructor that throws gets no destructor call, so whatever was created so far is
        // released here, in reverse order of creation.
        jsCtx_Destroy(context_);
        natsConnection_Destroy(connection_);
        natsOptions_Destroy(options_);
        throw;
    }
}

// The context goes first because it was made from the connection, and the options last because the
// connection was made with them.
JetStreamConnection::~JetStreamConnection() {
    jsCtx_Destroy(context_);
    if (connection_ != nullptr) natsConnection_Close(connection_);
    natsConnection_Destroy(connection_);
    natsOptions_Destroy(options_);
}

}  // namespace korvex::stream
