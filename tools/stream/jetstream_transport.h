/* SPDX-License-Identifier: MIT */
// The JetStream ends of the stream (publisher_jetstream.cpp,
// subscriber_jetstream.cpp), or, in a build without libnats
// (KORVEX_WITH_JETSTREAM), ones that throw saying so
// (jetstream_absent.cpp).
#pragma once

#include <memory>
#include <string>

#include "publisher.h"
#include "subscriber.h"

namespace korvex::stream {

// Throw std::exception with the reason when the cluster cannot be used.
std::unique_ptr<Publisher> JetStream_Publisher_Make(const std::string& endpoint,
                                                    const JetStreamPublishOptions& options);
std::unique_ptr<Subscriber> JetStream_Subscriber_Make(const std::string& endpoint,
                                                      const Subscriber::Options& options);

}  // namespace korvex::stream
