// SPDX-License-Identifier: MIT
// publish and record in a build without ZeroMQ (the Windows cross-build).
#include "console.h"
#include "exit_codes.h"
#include "stream_commands.h"

namespace korvex::tool {
namespace {

int Absent() {
    Console_Error("this korvex was built without ZeroMQ (cppzmq and nlohmann-json): publish and "
                  "record are not available");
    return EXIT_USAGE;
}

}  // namespace

int Publish_Run(const KorvexApi&, bool, const ValueOptions&, const PublishOptions&) {
    return Absent();
}

int Record_Run(const RecordOptions&) { return Absent(); }

}  // namespace korvex::tool
