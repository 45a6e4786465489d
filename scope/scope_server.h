/* SPDX-License-Identifier: MIT */
// The scope's HTTP server: the page's files, the acquisition's frames as
// server-sent events, and the control requests, every request judged by
// the access policy first.
//
//   GET  /, /scope.js, ...       the page
//   GET  /events?width=PX        text/event-stream: a "frame" event about ten
//                                times a second, {"status": ..., "frame": ...};
//                                made once for all the pages of one width
//   GET  /api/status             the status alone
//   GET  /api/export.csv         the shown window's scans, as acquire writes CSV
//   POST /api/start, /api/stop   start or stop the acquisition
//   POST /api/view               sweep, edge, level, position, holdoff (s),
//                                pre (%), arm (form fields, each optional)
//   POST /api/acquisition        channels, rate (Hz), window (s): restart with them
//
// Nothing is decimated or encoded while no page is watching.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "http_access.h"
#include "scope_json.h"
#include "scope_source.h"

namespace httplib {
class Server;
}

namespace korvex::scope {

class ScopeServer {
public:
    ScopeServer(ScopeSource* source, std::string token);
    ~ScopeServer();
    ScopeServer(const ScopeServer&) = delete;
    ScopeServer& operator=(const ScopeServer&) = delete;

    // Binds host:port (port 0: any free one). Returns the port bound, or -1.
    int Bind(const std::string& host, int port);
    // Serves until Stop; call on a thread of its own.
    void Serve();
    void Stop();

private:
    void Routes_Add();
    void Access_Add();
    void Files_Add();
    void Events_Add();
    void Controls_Add();
    // The event of a frame `columns` wide: the one made last when it is
    // fresh and as wide, so that several pages cost about one. Shared, not
    // copied: a page may still be sending it when the next one is made.
    std::shared_ptr<const std::string> Frame_Event(int columns);
    // A page is done with an event: released under the lock, so that the
    // next frame may reuse its room once no page holds it.
    void Frame_Release(std::shared_ptr<const std::string> event);

    ScopeSource* source_;
    AccessPolicy policy_;
    std::unique_ptr<httplib::Server> server_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> streams_{0};

    std::mutex frame_lock_;
    int frame_columns_ = 0;
    std::chrono::steady_clock::time_point frame_made_;
    std::shared_ptr<std::string> frame_event_;
};

}  // namespace korvex::scope
