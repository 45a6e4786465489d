// SPDX-License-Identifier: MIT
#include "scope_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>

#include "subscriber.h"

namespace korvex::scope {
namespace {

// Follows a published stream and feeds its scans to a capture, so the page can show an acquisition
// that runs elsewhere. One thread runs Loop, which takes events from the subscriber and hands them
// on: metadata describes the positions and starts a capture, blocks append scans to it. Metadata
// must therefore come first; blocks before it are dropped. That thread changes the status and the
// capture under the data_ lock, and requests to start, stop or alter the acquisition are refused.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(100);
const char* NOT_HERE =
    "this scope watches a published stream: its acquisition is started, stopped and triggered "
    "where it is published";

// A key that is missing, null or of the wrong type gives the fallback. An array converts as a
// whole, so one text element among numbers makes the entire list fall back.
template <typename T>
T Value_Or(const nlohmann::ordered_json& object, const char* key, T fallback) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return fallback;
    try {
        return found->get<T>();
    } catch (const nlohmann::json::exception&) {
        return fallback;
    }
}

}  // namespace

ScopeStream::ScopeStream(const std::string& endpoint, int unit_id, double window_s,
                         const ViewSettings& view)
    : CaptureSource(view),
      window_s_(window_s),
      subscriber_(stream::Subscriber_Open(
          std::vector<std::string>{endpoint},
          stream::Subscriber::Options{stream::Topic_Of(static_cast<uint16_t>(unit_id))})) {
    status_.controls = false;
    status_.state = RunState::Waiting;
    status_.message = "waiting for the stream's metadata from " + endpoint;
    // Started last, so Loop finds the subscriber open and the status filled in; until here no lock
    // is needed.
    thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

ScopeStream::~ScopeStream() {
    // Loop uses this object's members, so the thread has to be finished before they are destroyed.
    // It sees the request once its current Next call returns.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

bool ScopeStream::Start(std::string* error) {
    *error = NOT_HERE;
    return false;
}

bool ScopeStream::Stop(std::string* error) {
    *error = NOT_HERE;
    return false;
}

// With status_.controls false, the server answers this refusal with 409 instead of 400.
bool ScopeStream::Acquisition_Change(const AcquisitionChange&, std::string* error) {
    *error = NOT_HERE;
    return false;
}

void ScopeStream::Metadata_Take(const stream::Event& event) {
    const auto& metadata = event.metadata;
    std::lock_guard data(data_);
    // Metadata that continues at the expected scan only refreshes the settings. With 5000
    // expected, metadata at 5000 keeps the run, while metadata at 0 or a session start begins a
    // new one.
    const bool new_stream = !stream_next_ || event.header.Session_Start() ||
                            *stream_next_ != static_cast<int64_t>(event.header.first_scan);
    status_.positions.clear();
    const auto channels = Value_Or(metadata, "channels", std::vector<long long>{});
    const auto ranges = Value_Or(metadata, "ranges", std::vector<long long>{});
    for (std::size_t k = 0; k < channels.size(); ++k) {
        status_.positions.push_back({channels[k], k < ranges.size() ? ranges[k] : 0});
    }
    // Volts where the publisher knew the unit's range table.
    const auto v0 = Value_Or(metadata, "volts_at_code_0", std::vector<double>{});
    const auto v4095 = Value_Or(metadata, "volts_at_code_4095", std::vector<double>{});
    status_.scales.assign(channels.size(), std::nullopt);
    // Both lists must match the channels in length, or every position stays in codes; a missing
    // name merely leaves that name empty.
    if (v0.size() == channels.size() && v4095.size() == channels.size()) {
        const auto names = Value_Or(metadata, "range_names", std::vector<std::string>{});
        for (std::size_t k = 0; k < channels.size(); ++k) {
            status_.scales[k] =
                ranges::RangeSpan{static_cast<int>(k < ranges.size() ? ranges[k] : 0),
                                  k < names.size() ? names[k] : std::string(), v0[k], v4095[k]};
        }
    }
    status_.interval_us = Value_Or<long long>(metadata, "interval_us", 0);
    status_.external_clock = Value_Or<std::string>(metadata, "clock", "internal") == "external";
    status_.window_s = window_s_;
    if (!new_stream) return;
    // A new run: the counters restart, and stream_next_ is set before Capture_Begin reads it. The
    // roll origin comes after, as it needs the new capture; a first scan of 1000 with 200
    // pretrigger scans puts it at 1200.
    ++status_.run;
    status_.state = RunState::Triggered;
    status_.message.clear();
    status_.scans = 0;
    rate_.Reset();
    stream_next_ = static_cast<int64_t>(event.header.first_scan);
    stream_ahead_ = 0;
    Capture_Begin(*stream_next_);
    // Roll: timed from the publisher's trigger, as its recording is.
    capture_->Roll_Origin_Set(*stream_next_ + Value_Or<long long>(metadata, "pretrigger_count", 0));
}

void ScopeStream::Block_Take(const stream::Event& event) {
    std::lock_guard data(data_);
    // The codes are interleaved by position, so a block with another position count would land in
    // the wrong traces. A block dropped here leaves stream_next_ as it was, so the next one
    // accepted may count as a break.
    if (!capture_ || !stream_next_ || capture_->Positions() != event.header.positions) return;
    const auto first = static_cast<int64_t>(event.header.first_scan);
    // A block that does not follow on (after a gap) breaks the traces; the
    // capture counts on from its last scan.
    if (first != *stream_next_) {
        capture_->Break();
        // Keeps the distance between the stream's scan numbers and the capture's. With 1000
        // expected and a block at 1500 it grows by 500, and a trigger at stream scan 1600 is then
        // scan 1100 to the capture.
        stream_ahead_ += first - *stream_next_;
    }
    capture_->Append_Interleaved(event.codes.data(), event.header.scan_count);
    stream_next_ = first + event.header.scan_count;
    // A negative trigger_scan means the block names no trigger, and the origin stays.
    if (event.header.trigger_scan >= 0) {
        capture_->Roll_Origin_Set(static_cast<int64_t>(event.header.trigger_scan) - stream_ahead_);
    }
    if (event.header.Overflow()) status_.overflow = true;
    status_.scans += event.header.scan_count;
    // Marked after the addition, because the meter is given the run's running total.
    status_.rate_hz = rate_.Mark(RateMeter::Clock::now(), status_.scans);
}

void ScopeStream::Loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::optional<stream::Event> event;
        try {
            event = subscriber_->Next(WAIT_SLICE);
        } catch (const std::exception& e) {
            // The lock is taken only after Next has returned, so waiting for an event does not
            // hold up readers of the status. A failure ends the thread, and the message stays.
            std::lock_guard data(data_);
            status_.state = RunState::Failed;
            status_.message = std::string("the subscription failed: ") + e.what();
            return;
        }
        if (!event) continue;
        // Counted before the event itself is handled. The lock ends with this block, since
        // Metadata_Take and Block_Take take it themselves.
        if (!event->gaps.empty()) {
            std::lock_guard data(data_);
            status_.gaps += static_cast<int64_t>(event->gaps.size());
            status_.message = stream::Gap_Describe(event->gaps.back());
        }
        switch (event->kind) {
            case stream::Event::Kind::Metadata: Metadata_Take(*event); break;
            case stream::Event::Kind::Block: Block_Take(*event); break;
            // The loop goes on after the end, so metadata of a new session can start another run.
            case stream::Event::Kind::End: {
                std::lock_guard data(data_);
                status_.state = RunState::Ended;
                status_.rate_hz = 0.0;
                status_.message = "the publisher ended the stream";
                break;
            }
            case stream::Event::Kind::Gap:
            case stream::Event::Kind::Refused: break;  // contradicts its stream: not shown
        }
    }
}

// A throw from the constructor, such as a subscription that cannot be opened, becomes a null
// pointer with its text in error; on success error is left untouched.
std::unique_ptr<ScopeSource> Scope_Stream_Make(const std::string& endpoint, int unit_id,
                                               double window_s, const ViewSettings& view,
                                               std::string* error) {
    try {
        return std::make_unique<ScopeStream>(endpoint, unit_id, window_s, view);
    } catch (const std::exception& e) {
        *error = e.what();
        return nullptr;
    }
}

}  // namespace korvex::scope
