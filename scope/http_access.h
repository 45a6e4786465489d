/* SPDX-License-Identifier: MIT */
// Who may use the scope's page. Nothing but loopback listens unless the user
// binds elsewhere, and then a token is required on every request. Requests
// that change the acquisition come from the scope's own page only: a
// browser names the page that sent a request in its Origin header, and a
// foreign one is refused, so another site open in the same browser cannot
// drive the unit. On loopback the Host header must name loopback too, which
// keeps out a foreign site whose name has been pointed at 127.0.0.1.
#pragma once

#include <string>

namespace korvex::scope {

// A bare host name or address (no port; brackets around IPv6 allowed):
// "localhost", "::1" and the dotted addresses of 127.0.0.0/8.
bool Host_Is_Loopback(const std::string& host);

struct AccessPolicy {
    std::string bind_host;  // as given to --http, e.g. "127.0.0.1" or "0.0.0.0"
    int port = 0;           // the port actually bound
    std::string token;      // required on every request when not empty
};

struct AccessRequest {
    bool changes_state = false;  // a control request (start, stop, trigger)
    std::string host;            // the Host header
    std::string origin;          // the Origin header; empty when absent
    std::string token;           // the token the request carries; empty when none
};

struct AccessVerdict {
    int http_status = 200;  // 200: allowed; else 403
    std::string reason;
};

AccessVerdict Access_Check(const AccessPolicy& policy, const AccessRequest& request);

// A token for the command line's lack of one: 32 hexadecimal digits from
// the system's random source.
std::string Token_Generate();

}  // namespace korvex::scope
