// SPDX-License-Identifier: MIT
#include <stdexcept>

#include "jetstream_transport.h"

namespace korvex::stream {
namespace {

// Both factories below end here, so the cause shown to the user is the same for either. The
// attribute tells the compiler that no call returns, which is why they need no return statement
// after it.
[[noreturn]] void Absent(const std::string& endpoint) {
    throw std::runtime_error(endpoint +
                             ": this korvex was built without JetStream (install libnats-dev "
                             "and build with KORVEX_WITH_JETSTREAM=ON); tcp:// and ipc:// work");
}

}  // namespace

std::unique_ptr<Publisher> JetStream_Publisher_Make(const std::string& endpoint,
                                                    const JetStreamPublishOptions&) {
    Absent(endpoint);
}

std::unique_ptr<Subscriber> JetStream_Subscriber_Make(const std::string& endpoint,
                                                      const Subscriber::Options&) {
    Absent(endpoint);
}

}  // namespace korvex::stream
