// SPDX-License-Identifier: MIT
// Who may use the scope's page: the loopback Host, the page's own Origin on
// control requests, the token beyond loopback.
#include <gtest/gtest.h>

#include "http_access.h"

namespace korvex::scope {
namespace {

// Checks three functions apart from any server: Host_Is_Loopback on bare host names, Access_Check
// on a policy and a request, and Token_Generate on its own output. The first two run from tables
// whose rows hold the input and the expected answer. In the access table a request gives the
// control flag, Host with port, Origin and token, in that order.
TEST(HostIsLoopback, NamesAndAddresses) {
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.1.2.3", true},
        {"localhost", true},
        {"LOCALHOST", true},
        {"::1", true},
        {"[::1]", true},
        {"0.0.0.0", false},
        {"192.168.1.5", false},
        {"127.evil.example", false},
        {"127.0.0.1.evil.example", false},
        {"127.0.0.256", false},
        {"", false},
        {"::", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Host_Is_Loopback(c.host), c.loopback) << c.host;
}

TEST(AccessCheck, Table) {
    // A policy is the listening address, the port and the token; an empty token means that none is
    // asked for.
    const AccessPolicy loopback{"127.0.0.1", 8080, ""};
    const AccessPolicy with_token{"127.0.0.1", 8080, "s3cret"};
    const AccessPolicy beyond{"0.0.0.0", 8080, "s3cret"};
    const struct {
        const char* what;
        // Rows refer to the policies above rather than copy them, so those must outlive the array.
        const AccessPolicy& policy;
        // On loopback both Host and Origin must name a loopback host. Agreement between them is
        // not enough: the rebound name sends a matching Origin and still gets 403. The Origin's
        // port counts too, so 9999 is refused where the policy has 8080.
        AccessRequest request;
        int status;
    } cases[] = {
        {"page", loopback, {false, "127.0.0.1:8080", "", ""}, 200},
        {"page by name", loopback, {false, "localhost:8080", "", ""}, 200},
        {"control from the page",
         loopback,
         {true, "127.0.0.1:8080", "http://127.0.0.1:8080", ""},
         200},
        {"control from the page by another loopback name",
         loopback,
         {true, "127.0.0.1:8080", "http://localhost:8080", ""},
         200},
        {"control without Origin (not a browser)", loopback, {true, "127.0.0.1:8080", "", ""}, 200},
        {"control from another site",
         loopback,
         {true, "127.0.0.1:8080", "http://evil.example", ""},
         403},
        {"control from another loopback port",
         loopback,
         {true, "127.0.0.1:8080", "http://127.0.0.1:9999", ""},
         403},
        {"control from an opaque origin", loopback, {true, "127.0.0.1:8080", "null", ""}, 403},
        {"a rebound name", loopback, {false, "evil.example:8080", "", ""}, 403},
        {"a rebound name, same-origin",
         loopback,
         {true, "evil.example:8080", "http://evil.example:8080", ""},
         403},
        {"loopback with a token: missing", with_token, {false, "127.0.0.1:8080", "", ""}, 403},
        {"loopback with a token: wrong", with_token, {false, "127.0.0.1:8080", "", "s3creT"}, 403},
        {"loopback with a token: given", with_token, {false, "127.0.0.1:8080", "", "s3cret"}, 200},
        {"beyond loopback: no token", beyond, {false, "10.0.0.2:8080", "", ""}, 403},
        {"beyond loopback: token", beyond, {false, "10.0.0.2:8080", "", "s3cret"}, 200},
        {"beyond loopback: control from the page",
         beyond,
         {true, "10.0.0.2:8080", "http://10.0.0.2:8080", "s3cret"},
         200},
        {"beyond loopback: control from another site",
         beyond,
         {true, "10.0.0.2:8080", "http://evil.example", "s3cret"},
         403},
    };
    for (const auto& c : cases) {
        const AccessVerdict verdict = Access_Check(c.policy, c.request);
        EXPECT_EQ(verdict.http_status, c.status) << c.what << ": " << verdict.reason;
        // A reason is given exactly when the request is refused.
        EXPECT_EQ(verdict.reason.empty(), c.status == 200) << c.what;
    }
}

TEST(TokenGenerate, LongAndDifferentEachTime) {
    const std::string a = Token_Generate();
    // Each hex digit carries 4 bits, so 32 digits make 128.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, Token_Generate());
}

}  // namespace
}  // namespace korvex::scope
