// SPDX-License-Identifier: MIT
// The transport an endpoint names: nats:// is JetStream, anything else
// ZeroMQ's (tcp://, ipc://), which says itself what it cannot take.
#include <stdexcept>

#include "jetstream_transport.h"

namespace korvex::stream {

std::unique_ptr<Publisher> Publisher_Open(const std::string& endpoint, int send_hwm,
                                          int send_buffer, const JetStreamPublishOptions& js) {
    if (Endpoint_Is_JetStream(endpoint)) return JetStream_Publisher_Make(endpoint, js);
    return std::make_unique<ZmqPublisher>(endpoint, send_hwm, send_buffer);
}

std::unique_ptr<Subscriber> Subscriber_Open(const std::vector<std::string>& endpoints,
                                            const Subscriber::Options& options) {
    std::size_t jetstream = 0;
    for (const auto& endpoint : endpoints) jetstream += Endpoint_Is_JetStream(endpoint) ? 1 : 0;
    if (jetstream == 0) return std::make_unique<ZmqSubscriber>(endpoints, options);
    if (endpoints.size() != 1) {
        throw std::runtime_error(
            "a nats:// endpoint is a whole cluster (nats://host:4222,host2:4222); it is not "
            "mixed with others");
    }
    return JetStream_Subscriber_Make(endpoints.front(), options);
}

}  // namespace korvex::stream
