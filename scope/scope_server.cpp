// SPDX-License-Identifier: MIT
#include "scope_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "guarded_server.h"
#include "web_assets.h"

namespace korvex::scope {
namespace {

using httplib::Request;
using httplib::Response;

constexpr auto FRAME_PERIOD = std::chrono::milliseconds(100);
constexpr int STREAMS_MAX = 8;  // page connections at once; each holds a server thread
// Threads for the streams, one client's stalled connections
// (STALLED_PER_CLIENT_MAX) and, with room to spare, those of a burst not
// yet found stalled, so that the page's own requests find a thread free.
constexpr int SERVER_THREADS = 48;
constexpr int COLUMNS_MIN = 16;
constexpr int COLUMNS_MAX = 4096;
constexpr std::size_t BODY_MAX = 4096;

const char* JSON_CONTENT_TYPE = "application/json";

void Json_Reply(Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, JSON_CONTENT_TYPE);
}

void Error_Reply(Response& res, int status, const std::string& reason) {
    Json_Reply(res, status, "{\"ok\":false,\"error\":" + Json_Quote(reason) + "}");
}

// An absent parameter gives nullopt and leaves bad alone, while a malformed one gives nullopt and
// sets it. The flag is never cleared here, so one flag can gather the result of several calls.
// "12x" is refused because only two of its three characters are used; empty or overflowing text
// makes stoll throw and is refused too.
std::optional<long long> Integer_Param(const Request& req, const char* name, bool* bad) {
    if (!req.has_param(name)) return std::nullopt;
    const std::string text = req.get_param_value(name);
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
    *bad = true;
    return std::nullopt;
}

std::optional<double> Number_Param(const Request& req, const char* name, bool* bad) {
    if (!req.has_param(name)) return std::nullopt;
    const std::string text = req.get_param_value(name);
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
    *bad = true;
    return std::nullopt;
}

std::optional<std::string> Text_Param(const Request& req, const char* name) {
    if (!req.has_param(name)) return std::nullopt;
    return req.get_param_value(name);
}

}  // namespace

ScopeServer::ScopeServer(ScopeSource* source, std::string token)
    : source_(source), server_(std::make_unique<GuardedServer>()) {
    policy_.token = std::move(token);
    server_->new_task_queue = [] { return new httplib::ThreadPool(SERVER_THREADS); };
    server_->set_payload_max_length(BODY_MAX);
    // An idle connection holds a server thread, and the stop waits for it:
    // a short keep-alive makes Ctrl-C quick.
    server_->set_keep_alive_timeout(1);
    Routes_Add();
}

ScopeServer::~ScopeServer() { Stop(); }

// Completes the policy with the host and the port really bound, which differs from the argument
// when that is 0. Handlers read the policy without a lock, so this must not run while serving.
int ScopeServer::Bind(const std::string& host, int port) {
    policy_.bind_host = host;
    const int bound = port == 0 ? server_->bind_to_any_port(host)
                                : (server_->bind_to_port(host, port) ? port : -1);
    policy_.port = bound;
    return bound;
}

void ScopeServer::Serve() { server_->listen_after_bind(); }

void ScopeServer::Stop() {
    // Set before the server is stopped, so that open streams end at their next tick and free their
    // threads.
    stopping_ = true;
    server_->stop();
}

void ScopeServer::Routes_Add() {
    Access_Add();
    Files_Add();
    Events_Add();
    Controls_Add();
}

// Every request is judged by the access policy first; every reply carries
// the page's security headers.
void ScopeServer::Access_Add() {
    server_->set_pre_routing_handler([this](const Request& req, Response& res) {
        AccessRequest access;
        access.changes_state = req.method != "GET" && req.method != "HEAD";
        access.host = req.get_header_value("Host");
        access.origin = req.get_header_value("Origin");
        access.token = req.has_header("X-Korvex-Token") ? req.get_header_value("X-Korvex-Token")
                                                        : req.get_param_value("token");
        const AccessVerdict verdict = Access_Check(policy_, access);
        if (verdict.http_status == 200) return httplib::Server::HandlerResponse::Unhandled;
        Error_Reply(res, verdict.http_status, verdict.reason);
        return httplib::Server::HandlerResponse::Handled;
    });
    // The page runs its own files only, and no other site may frame it: a
    // framed page would send its controls with the scope's own Origin.
    server_->set_default_headers(
        {{"Cache-Control", "no-store"},
         {"X-Content-Type-Options", "nosniff"},
         {"Referrer-Policy", "no-referrer"},
         {"X-Frame-Options", "DENY"},
         {"Content-Security-Policy",
          "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
          "frame-ancestors 'none'"}});
}

// The page's files and the status alone.
void ScopeServer::Files_Add() {
    for (const WebAsset& asset : Web_Assets()) {
        server_->Get(std::string(asset.path), [asset](const Request&, Response& res) {
            res.set_content(asset.body.data(), asset.body.size(),
                            std::string(asset.content_type).c_str());
        });
    }

    server_->Get("/api/status", [this](const Request&, Response& res) {
        Json_Reply(res, 200, Status_Json(source_->Status()));
    });
}

// The frames, as server-sent events.
void ScopeServer::Events_Add() {
    server_->Get("/events", [this](const Request& req, Response& res) {
        bool bad = false;
        const int columns = static_cast<int>(std::clamp<long long>(
            Integer_Param(req, "width", &bad).value_or(1000), COLUMNS_MIN, COLUMNS_MAX));
        if (streams_.fetch_add(1) >= STREAMS_MAX) {
            streams_.fetch_sub(1);
            Error_Reply(res, 503, "too many pages are watching this scope already");
            return;
        }
        // The stream runs until the page or the server ends it, so it needs
        // no chunks: the body ends with the connection. Each frame goes out
        // as the one text every page of its width shares, straight to the
        // socket; a chunked body would copy it into fresh buffers on every
        // page's every frame, which costs more than the sends themselves.
        res.set_header("Connection", "close");
        res.set_content_provider(
            "text/event-stream",
            [this, columns, next = std::chrono::steady_clock::now()](
                std::size_t, httplib::DataSink& sink) mutable {
                std::this_thread::sleep_until(next);
                next += FRAME_PERIOD;
                if (stopping_) {
                    sink.done();
                    return true;
                }
                std::shared_ptr<const std::string> event = Frame_Event(columns);
                const bool sent = sink.write(event->data(), event->size());
                Frame_Release(std::move(event));
                return sent;
            },
            [this](bool) { streams_.fetch_sub(1); });
    });
}

// The page's controls.
void ScopeServer::Controls_Add() {
    server_->Post("/api/start", [this](const Request&, Response& res) {
        std::string error;
        if (!source_->Start(&error)) return Error_Reply(res, 409, error);
        Json_Reply(res, 200, "{\"ok\":true}");
    });
    server_->Post("/api/stop", [this](const Request&, Response& res) {
        std::string error;
        if (!source_->Stop(&error)) return Error_Reply(res, 409, error);
        Json_Reply(res, 200, "{\"ok\":true}");
    });
    server_->Post("/api/view", [this](const Request& req, Response& res) {
        ViewChange change;
        bool bad = false;
        change.sweep = Text_Param(req, "sweep");
        change.edge = Text_Param(req, "edge");
        change.level = Number_Param(req, "level", &bad);
        if (bad) return Error_Reply(res, 400, "trigger level: not a number");
        change.position = Integer_Param(req, "position", &bad);
        if (bad) return Error_Reply(res, 400, "trigger position: a list position, 0 on");
        change.holdoff_s = Number_Param(req, "holdoff", &bad);
        if (bad) return Error_Reply(res, 400, "holdoff: seconds, 0 to 3600");
        change.pre_percent = Number_Param(req, "pre", &bad);
        if (bad) return Error_Reply(res, 400, "horizontal position: 0 % to 100 %");
        change.arm = req.has_param("arm");
        std::string error;
        if (!source_->View_Change(change, &error)) return Error_Reply(res, 400, error);
        Json_Reply(res, 200, "{\"ok\":true}");
    });
    server_->Post("/api/acquisition", [this](const Request& req, Response& res) {
        AcquisitionChange change;
        bool bad = false;
        change.channels = Text_Param(req, "channels");
        change.rate_hz = Number_Param(req, "rate", &bad);
        if (bad) return Error_Reply(res, 400, "rate: a number of Hz");
        change.window_s = Number_Param(req, "window", &bad);
        if (bad) return Error_Reply(res, 400, "window: a number of seconds");
        std::string error;
        if (!source_->Acquisition_Change(change, &error)) {
            // Settings at fault, or a source that takes no such controls.
            return Error_Reply(res, source_->Status().controls ? 400 : 409, error);
        }
        Json_Reply(res, 200, "{\"ok\":true}");
    });
    server_->Get("/api/export.csv", [this](const Request&, Response& res) {
        std::string text;
        std::string error;
        if (!source_->Csv_Export(&text, &error)) return Error_Reply(res, 409, error);
        res.set_header("Content-Disposition", "attachment; filename=\"korvex-scope.csv\"");
        res.set_content(text, "text/csv; charset=utf-8");
    });
}

std::shared_ptr<const std::string> ScopeServer::Frame_Event(int columns) {
    std::lock_guard lock(frame_lock_);
    const auto now = std::chrono::steady_clock::now();
    if (frame_event_ && columns == frame_columns_ && now - frame_made_ < FRAME_PERIOD * 9 / 10) {
        return frame_event_;
    }
    const ScopeStatus status = source_->Status();
    const ScopeFrame frame = source_->Frame(columns);
    // The last text's room again when no page is still sending it (pages
    // take and release it under this lock): fresh memory for every frame
    // costs a page fault per page of it.
    if (!frame_event_ || frame_event_.use_count() > 1) {
        frame_event_ = std::make_shared<std::string>();
    }
    std::string& event = *frame_event_;
    event.assign("event: frame\ndata: {\"status\":");
    event += Status_Json(status);
    event += ",\"frame\":";
    Frame_Json_Append(&event, frame, status);
    event += "}\n\n";
    frame_columns_ = columns;
    frame_made_ = now;
    return frame_event_;
}

void ScopeServer::Frame_Release(std::shared_ptr<const std::string> event) {
    std::lock_guard lock(frame_lock_);
    event.reset();
}

}  // namespace korvex::scope
