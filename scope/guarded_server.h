/* SPDX-License-Identifier: MIT */
// An httplib::Server that slow or stalled clients cannot hold up. httplib
// bounds each read alone, so a client sending a header byte now and then
// would keep a server thread for ever, and a dozen such clients every
// thread. This server reads each connection itself:
//   - a request's line, headers and body must arrive within
//     REQUEST_DEADLINE of its first byte, and each read within the read
//     timeout; else the connection is closed without a reply;
//   - of one client address's connections stalled in their request phase
//     (see stall_registry.h) all but the newest STALLED_PER_CLIENT_MAX are
//     closed within READ_POLL_SLICE;
//   - each write waits for the client no longer than the write timeout;
//   - an idle connection waits for its next request no longer than the
//     keep-alive timeout, and every wait ends within READ_POLL_SLICE of
//     stop().
// A response takes as long as it takes (an event stream writes only), so
// give the pool enough threads for the long-lived responses plus
// STALLED_PER_CLIENT_MAX plus those not yet stalled: stalled connections
// within the bound then never starve the rest.
#pragma once

#include <httplib.h>

#include <chrono>

#include "stall_registry.h"

namespace korvex::scope {

inline constexpr auto REQUEST_DEADLINE = std::chrono::seconds(3);
inline constexpr auto READ_POLL_SLICE = std::chrono::milliseconds(100);

class GuardedServer : public httplib::Server {
private:
    // Replaces httplib's own keep-alive loop; closes the socket.
    bool process_and_close_socket(socket_t sock) override;
    bool Connection_Serve(socket_t sock);

    StallRegistry stalls_;
};

}  // namespace korvex::scope
