// SPDX-License-Identifier: MIT
// `korvex scope` in a build without cpp-httplib (the Windows cross-build).
#include "absent_command.h"
#include "scope_command.h"

namespace korvex::scope {

std::unique_ptr<tool::Command> Scope_Command_Make() {
    return tool::Absent_Command_Make("scope", SCOPE_SUMMARY,
                                     "the HTTP server (Debian: libcpp-httplib-dev)");
}

}  // namespace korvex::scope
