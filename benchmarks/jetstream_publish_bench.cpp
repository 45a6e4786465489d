// SPDX-License-Identifier: MIT
// The tool's JetStream publish path beside a bare libnats asynchronous
// publish of the same messages: messages a second through each, to a
// stream made for the run.
//
//   jetstream_publish_bench nats://127.0.0.1:4222 [bytes] [messages]
//
// Prints both rates and their ratio, and removes the stream. Not a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nats/nats.h>

#include "jetstream_transport.h"
#include "stream_messages.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times libnats alone: it hands over every message asynchronously, waits for the outstanding
// acknowledgements, then divides the count by the elapsed seconds. The stream must already exist,
// and this call deletes it at the end.
double Bare_Rate(const std::string& url, const std::vector<uint8_t>& payload, int messages) {
    natsConnection* connection = nullptr;
    jsCtx* js = nullptr;
    jsOptions options;
    jsOptions_Init(&options);
    // Bounds the messages still waiting for an acknowledgement; at 8192 the next publish stalls
    // until some arrive.
    options.PublishAsync.MaxPending = 8192;
    if (natsConnection_ConnectTo(&connection, url.c_str()) != NATS_OK ||
        natsConnection_JetStream(&js, connection, &options) != NATS_OK) {
        std::fprintf(stderr, "bare: cannot connect to %s\n", url.c_str());
        std::exit(1);
    }
    const auto started = Clock::now();
    jsPubOptions publish;
    for (int i = 0; i < messages; ++i) {
        // Reset on each pass, because MsgId still points into the previous pass's string, which is
        // gone by now.
        jsPubOptions_Init(&publish);
        // The "bare." prefix keeps these IDs apart from the "tool." ones sent to the same stream;
        // JetStream discards a repeated ID within its duplicate window.
        const std::string id = "bare." + std::to_string(i);
        publish.MsgId = id.c_str();
        natsStatus status = NATS_TIMEOUT;
        // A timeout means the pending limit held for the whole stall wait, so the same message is
        // offered again under the same ID.
        while (status == NATS_TIMEOUT) {
            status = js_PublishAsync(js, "korvex.unit.1", payload.data(),
                                     static_cast<int>(payload.size()), &publish);
        }
    }
    jsPubOptions complete;
    jsPubOptions_Init(&complete);
    complete.MaxWait = 60000;
    // The clock stops after this wait, at most 60000 ms, so the rate covers acknowledgements as
    // well as the handing over.
    js_PublishAsyncComplete(js, &complete);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    jsErrCode code{};
    js_DeleteStream(js, "BENCH", nullptr, &code);  // its subjects are free for a run after
    jsCtx_Destroy(js);
    natsConnection_Destroy(connection);
    return messages / seconds;
}

// Sends the same payload through the tool's publisher. Connecting happens before the clock starts,
// as in Bare_Rate, and Finish falls inside the timed span as the counterpart of the wait there.
double Tool_Rate(const std::string& url, const std::vector<uint8_t>& payload, int messages) {
    korvex::stream::JetStreamPublishOptions options;
    options.stream = "BENCH";
    auto publisher = korvex::stream::JetStream_Publisher_Make(url, options);
    const auto started = Clock::now();
    // Both spans are views into payload, which must hold at least HEADER_BYTES or the body's
    // length would wrap around.
    const std::span<const uint8_t> header(payload.data(), korvex::stream::HEADER_BYTES);
    const std::span<const uint8_t> body(payload.data() + korvex::stream::HEADER_BYTES,
                                        payload.size() - korvex::stream::HEADER_BYTES);
    for (int i = 0; i < messages; ++i) {
        publisher->Send(0, "tool." + std::to_string(i), header, body);
    }
    const auto delivery = publisher->Finish(std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!delivery.dropped.empty())
        std::fprintf(stderr, "tool: %zu dropped\n", delivery.dropped.size());
    return messages / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s nats://host:port [bytes] [messages]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const auto bytes = static_cast<std::size_t>(argc > 2 ? std::atol(argv[2]) : 2624);
    const int messages = argc > 3 ? std::atoi(argv[3]) : 20000;
    // A size below HEADER_BYTES is raised to it, leaving an empty body.
    std::vector<uint8_t> payload(std::max(bytes, korvex::stream::HEADER_BYTES), 0x5A);
    const double tool = Tool_Rate(url, payload, messages);  // makes the stream BENCH
    const double bare = Bare_Rate(url, payload, messages);
    // A ratio below 1 means the tool is slower: 50000 msg/s against a bare 100000 prints 0.50.
    std::printf("%zu-byte messages: bare libnats %.0f msg/s, tool %.0f msg/s, ratio %.2f\n",
                payload.size(), bare, tool, tool / bare);
    return 0;
}
