/* SPDX-License-Identifier: MIT */
// The scope's HTTP server: the page's files, the acquisition's frames as
// server-sent events, and the control requests, every request judged by
// the access policy first.
//
//   GET  /, /scope.js, ...       the page
//   GET  /events?width=PX        text/event-stream: a "frame" event about ten
//                                times a second, {"status": ..., "frame": ...}
//   GET  /api/status             the status alone
//   POST /api/start, /api/stop   start or stop the acquisition
//   POST /api/trigger            mode, level, pretrigger, position (form
//                                fields, each optional): restart with them
#pragma once

#include <atomic>
#include <memory>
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

    ScopeSource* source_;
    AccessPolicy policy_;
    std::unique_ptr<httplib::Server> server_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> streams_{0};
};

}  // namespace korvex::scope
