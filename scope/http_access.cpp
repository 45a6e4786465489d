// SPDX-License-Identifier: MIT
#include "http_access.h"

#include <algorithm>
#include <cstdint>
#include <random>

namespace korvex::scope {
namespace {

// "host:port" or "[v6]:port" into its host part, lower case.
std::string Host_Part(const std::string& authority) {
    std::string host = authority;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        host = close == std::string::npos ? host : host.substr(1, close - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        host = host.substr(0, colon);
    }
    for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return host;
}

std::string Port_Part(const std::string& authority) {
    const auto colon = authority.rfind(':');
    const auto close = authority.rfind(']');
    if (colon == std::string::npos || (close != std::string::npos && colon < close)) return {};
    return authority.substr(colon + 1);
}

// Compares in time independent of where the texts first differ.
bool Same_Secret(const std::string& given, const std::string& expected) {
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned>(g ^ expected[i]);
    }
    return difference == 0;
}

AccessVerdict Refuse(std::string reason) { return {403, std::move(reason)}; }

}  // namespace

bool Host_Is_Loopback(const std::string& host) {
    std::string h = host;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    for (char& c : h) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (h == "localhost" || h == "::1") return true;
    // A dotted IPv4 address in 127.0.0.0/8; a name that merely starts with
    // "127." is not one.
    int parts = 0;
    std::size_t at = 0;
    while (at <= h.size() && parts < 5) {
        const std::size_t dot = std::min(h.find('.', at), h.size());
        const std::string part = h.substr(at, dot - at);
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255) {
            return false;
        }
        if (parts == 0 && part != "127") return false;
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

AccessVerdict Access_Check(const AccessPolicy& policy, const AccessRequest& request) {
    if (!policy.token.empty() && !Same_Secret(request.token, policy.token)) {
        return Refuse("this scope needs its token: open the address it printed at its start");
    }
    const bool loopback = Host_Is_Loopback(policy.bind_host);
    const std::string port = std::to_string(policy.port);
    const bool host_ok =
        Host_Is_Loopback(Host_Part(request.host)) && Port_Part(request.host) == port;
    if (loopback && !host_ok)
        return Refuse("the Host header does not name this machine's loopback");
    if (request.changes_state && !request.origin.empty()) {
        // The page's own origin: http:// and the host it was loaded from.
        // On loopback that is a loopback name (checked above); elsewhere the
        // token has shown the page to be the scope's.
        const bool same = request.origin == "http://" + request.host;
        const std::string origin_authority =
            request.origin.rfind("http://", 0) == 0 ? request.origin.substr(7) : std::string();
        const bool loopback_origin = loopback && !origin_authority.empty() &&
                                     Host_Is_Loopback(Host_Part(origin_authority)) &&
                                     Port_Part(origin_authority) == port;
        if (!same && !loopback_origin) {
            return Refuse("a request from another site (Origin " + request.origin +
                          ") may not control the scope");
        }
    }
    return {};
}

std::string Token_Generate() {
    std::random_device source;
    std::string token;
    constexpr char DIGITS[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        uint32_t word = source();
        for (int d = 0; d < 8; ++d, word >>= 4) token += DIGITS[word & 0xF];
    }
    return token;
}

}  // namespace korvex::scope
