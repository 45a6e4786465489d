// SPDX-License-Identifier: MIT
// publish and record in a build without ZeroMQ (the Windows cross-build).
#include "absent_command.h"
#include "stream_commands.h"

namespace korvex::tool {
namespace {

constexpr const char* MISSING = "ZeroMQ (Debian: cppzmq-dev, libzmq3-dev, nlohmann-json3-dev)";

}  // namespace

std::unique_ptr<Command> Publish_Command_Make() {
    return Absent_Command_Make("publish", PUBLISH_SUMMARY, MISSING);
}

std::unique_ptr<Command> Record_Command_Make() {
    return Absent_Command_Make("record", RECORD_SUMMARY, MISSING);
}

}  // namespace korvex::tool
