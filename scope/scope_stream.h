/* SPDX-License-Identifier: MIT */
// `scope --connect`: the scope watching an acquisition published elsewhere.
// It subscribes to one unit's topic and keeps the stream's latest scans in a
// window, as it does its own acquisition's; the acquisition is driven where
// it is published, so the acquisition's controls do not apply; the sweep,
// trigger, measurements and export do, as for the scope's own. Gaps in the
// stream (scans the publisher sent and this subscriber never got, or a
// restart of the publisher) are counted and shown, and break the traces.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture_source.h"
#include "rate_meter.h"

namespace korvex::stream {
class Subscriber;
struct Event;
}  // namespace korvex::stream

namespace korvex::scope {

class ScopeStream : public CaptureSource {
public:
    // Throws what the subscriber throws for an address ZeroMQ cannot take.
    ScopeStream(const std::string& endpoint, int unit_id, double window_s,
                const ViewSettings& view);
    ~ScopeStream() override;

    bool Start(std::string* error) override;
    bool Stop(std::string* error) override;
    bool Acquisition_Change(const AcquisitionChange& change, std::string* error) override;

private:
    void Loop(std::stop_token stop);
    void Metadata_Take(const stream::Event& event);
    void Block_Take(const stream::Event& event);

    double window_s_;
    std::unique_ptr<stream::Subscriber> subscriber_;

    // Under data_: the stream's index of the next scan the capture expects
    // (none before the first metadata), and how far the stream's indices
    // run ahead of the capture's (the scans lost in gaps).
    std::optional<int64_t> stream_next_;
    int64_t stream_ahead_ = 0;
    RateMeter rate_;

    std::jthread thread_;  // last: it ends before the rest goes
};

// The scope's source for `--connect`: unit `unit_id`'s stream from
// `endpoint`. Null, with the reason in `error`, for an address the subscriber
// cannot take, and in a build without the stream subscriber
// (scope_stream_absent.cpp).
std::unique_ptr<ScopeSource> Scope_Stream_Make(const std::string& endpoint, int unit_id,
                                               double window_s, const ViewSettings& view,
                                               std::string* error);

}  // namespace korvex::scope
