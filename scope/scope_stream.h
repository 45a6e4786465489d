/* SPDX-License-Identifier: MIT */
// `scope --connect`: the scope watching an acquisition published elsewhere.
// It subscribes to one unit's topic and keeps the stream's latest scans in a
// window, as it does its own acquisition's; the acquisition is driven where
// it is published, so the page's controls do not apply. Gaps in the stream
// (scans the publisher sent and this subscriber never got, or a restart of
// the publisher) are counted and shown; after a gap the window starts anew.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rate_meter.h"
#include "scope_source.h"
#include "trace_history.h"

namespace korvex::stream {
class Subscriber;
struct Event;
}  // namespace korvex::stream

namespace korvex::scope {

class ScopeStream : public ScopeSource {
public:
    // Throws what the subscriber throws for an address ZeroMQ cannot take.
    ScopeStream(const std::string& endpoint, int unit_id, double window_s);
    ~ScopeStream() override;

    bool Start(std::string* error) override;
    bool Stop(std::string* error) override;
    bool Trigger_Change(const TriggerChange& change, std::string* error) override;

    ScopeStatus Status() const override;
    ScopeFrame Frame(int columns) const override;

private:
    void Loop(std::stop_token stop);
    void Metadata_Take(const stream::Event& event);
    void Block_Take(const stream::Event& event);

    double window_s_;
    std::unique_ptr<stream::Subscriber> subscriber_;

    mutable std::mutex data_;
    ScopeStatus status_;
    std::unique_ptr<TraceHistory> history_;  // none before the first metadata
    int64_t trigger_index_ = 0;
    RateMeter rate_;

    std::jthread thread_;  // last: it ends before the rest goes
};

// The scope's source for `--connect`: unit `unit_id`'s stream from
// `endpoint`. Null, with the reason in `error`, for an address the subscriber
// cannot take, and in a build without the stream subscriber
// (scope_stream_absent.cpp).
std::unique_ptr<ScopeSource> Scope_Stream_Make(const std::string& endpoint, int unit_id,
                                               double window_s, std::string* error);

}  // namespace korvex::scope
