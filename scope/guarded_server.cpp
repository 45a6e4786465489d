// SPDX-License-Identifier: MIT
#include "guarded_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace korvex::scope {
namespace {

using Clock = StallRegistry::Clock;

// httplib reads a request's line and headers a byte at a time: a small
// buffer spares a system call per byte.
constexpr std::size_t READ_BUFFER_BYTES = 2048;

std::chrono::microseconds Timeout_Of(time_t sec, time_t usec) {
    return std::chrono::seconds(sec) + std::chrono::microseconds(usec);
}

// 1: `events` ready (or the socket failed, which the next call reports);
// 0: none within `wait` (or a signal came first); -1: poll failed.
int Socket_Wait(socket_t sock, short events, Clock::duration wait) {
    const auto ms =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, Clock::duration::zero()));
    pollfd pfd{sock, events, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(ms.count(), INT_MAX)));
    if (ready < 0) return errno == EINTR ? 0 : -1;
    return ready;
}

// A system call to try again: interrupted, or nothing to do after all.
bool Errno_Is_Transient() { return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK; }

// The numeric address and port of one end of `sock`.
void Address_Get(socket_t sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    const int got = peer ? ::getpeername(sock, any, &length) : ::getsockname(sock, any, &length);
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> service{};
    if (got != 0 || ::getnameinfo(any, length, host.data(), host.size(), service.data(),
                                  service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        ip.clear();
        port = 0;
        return;
    }
    ip = host.data();
    port = std::atoi(service.data());
}

struct StreamLimits {
    Clock::duration read_timeout;
    Clock::duration write_timeout;
    const std::atomic<socket_t>& server_socket;  // INVALID_SOCKET once the server stops
};

// One connection, read and written for httplib with every wait bounded as
// guarded_server.h says.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(socket_t sock, const StreamLimits& limits, StallRegistry& stalls);
    ~GuardedStream() override { Reading_End(); }
    GuardedStream(const GuardedStream&) = delete;
    GuardedStream& operator=(const GuardedStream&) = delete;

    // Waits up to `idle` for the next request's first byte. False when none
    // comes, the connection gave up or the server stops.
    bool Request_Wait(Clock::duration idle) const;
    // The request whose first byte is here begins: its deadline runs.
    void Request_Begin();
    void Reading_End();
    bool Given_Up() const { return given_up_; }

    bool is_readable() const override { return Buffered() || Readable_Wait(); }
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    using httplib::Stream::write;
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remote_ip_;
        port = remote_port_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address_Get(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    bool Buffered() const { return begin_ < end_; }
    bool Stopping() const { return limits_.server_socket == INVALID_SOCKET; }
    bool Readable_Wait() const;
    ssize_t Socket_Read();  // into buffer_

    socket_t sock_;
    StreamLimits limits_;
    StallRegistry& stalls_;
    std::string remote_ip_;
    int remote_port_ = 0;
    Clock::time_point request_since_{};
    Clock::time_point deadline_ = Clock::time_point::max();
    std::optional<std::uint64_t> reading_;  // the id in stalls_ while reading
    mutable bool given_up_ = false;
    std::array<char, READ_BUFFER_BYTES> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

GuardedStream::GuardedStream(socket_t sock, const StreamLimits& limits, StallRegistry& stalls)
    : sock_(sock), limits_(limits), stalls_(stalls) {
    Address_Get(sock_, true, remote_ip_, remote_port_);
}

bool GuardedStream::Request_Wait(Clock::duration idle) const {
    if (Buffered()) return true;  // the next request came with the last one
    const auto until = Clock::now() + idle;
    while (!given_up_ && !Stopping()) {
        const auto left = until - Clock::now();
        const int ready =
            Socket_Wait(sock_, POLLIN, std::min<Clock::duration>(READ_POLL_SLICE, left));
        if (ready != 0) return ready > 0;
        if (left <= Clock::duration::zero()) break;
    }
    return false;
}

void GuardedStream::Request_Begin() {
    Reading_End();
    request_since_ = Clock::now();
    deadline_ = request_since_ + REQUEST_DEADLINE;
}

void GuardedStream::Reading_End() {
    if (reading_) stalls_.Reading_End(*reading_);
    reading_.reset();
}

// Waits for bytes to read. False, the connection given up, once the read
// timeout or the request's deadline passes, the server stops, or this is
// among the oldest of its client's stalled connections beyond the bound.
bool GuardedStream::Readable_Wait() const {
    const auto until = std::min(Clock::now() + limits_.read_timeout, deadline_);
    while (!given_up_) {
        const auto now = Clock::now();
        if (now >= until || Stopping() || (reading_ && stalls_.Reading_Yields(*reading_, now))) {
            given_up_ = true;
            break;
        }
        const int ready =
            Socket_Wait(sock_, POLLIN, std::min<Clock::duration>(READ_POLL_SLICE, until - now));
        if (ready != 0) return ready > 0;
    }
    return false;
}

ssize_t GuardedStream::read(char* ptr, size_t size) {
    if (!Buffered()) {
        // Reading again after a write (a body after "100 Continue") is the
        // same request phase, since the request's first byte.
        if (!reading_) reading_ = stalls_.Reading_Begin(remote_ip_, request_since_);
        const ssize_t got = Socket_Read();
        if (got <= 0) return got;
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t GuardedStream::Socket_Read() {
    for (;;) {
        if (!Readable_Wait()) return -1;
        const ssize_t got = ::recv(sock_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (got >= 0 || !Errno_Is_Transient()) return got;
    }
}

bool GuardedStream::is_writable() const {
    if (given_up_ || Socket_Wait(sock_, POLLOUT, limits_.write_timeout) <= 0) return false;
    // Still there? A client that closed reads as readable with nothing to read.
    if (Buffered() || Socket_Wait(sock_, POLLIN, Clock::duration::zero()) == 0) return true;
    char byte;
    return ::recv(sock_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

ssize_t GuardedStream::write(const char* ptr, size_t size) {
    if (given_up_) return -1;  // closed without a reply
    Reading_End();             // the response begins
    for (;;) {
        if (Socket_Wait(sock_, POLLOUT, limits_.write_timeout) <= 0) return -1;
        const ssize_t sent = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0 || !Errno_Is_Transient()) return sent;
    }
}

}  // namespace

bool GuardedServer::process_and_close_socket(socket_t sock) {
    bool ok = false;
    try {
        ok = Connection_Serve(sock);
    } catch (...) {
        // Out of memory in httplib, say: this connection ends, the server goes on.
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

bool GuardedServer::Connection_Serve(socket_t sock) {
    const StreamLimits limits{Timeout_Of(read_timeout_sec_, read_timeout_usec_),
                              Timeout_Of(write_timeout_sec_, write_timeout_usec_), svr_sock_};
    GuardedStream stream(sock, limits, stalls_);
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!stream.Request_Wait(std::chrono::seconds(keep_alive_timeout_sec_))) break;
        stream.Request_Begin();
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        stream.Reading_End();
        if (!ok || closed || stream.Given_Up()) break;
    }
    return ok;
}

}  // namespace korvex::scope
