/* SPDX-License-Identifier: MIT */
// A command that this build leaves out (its package was missing, or it was
// turned off): it stays on the command line, takes any arguments, and says
// what to install when it is run.
#pragma once

#include <memory>
#include <string>

#include "command.h"

namespace korvex::tool {

// `name` and `summary` as the full command has them; `missing` names what
// the build lacked, as "ZeroMQ (Debian: cppzmq-dev, libzmq3-dev)".
std::unique_ptr<Command> Absent_Command_Make(std::string name, std::string summary,
                                             std::string missing);

}  // namespace korvex::tool
