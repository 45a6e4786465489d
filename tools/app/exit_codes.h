/* SPDX-License-Identifier: MIT */
// The tool's exit statuses: one per kind of event, the same in every
// command, so that scripts can tell them apart. docs/tool.md and the help
// (main.cpp) list the same table. A closed output pipe is EXIT_OK; a loss
// is told over a stop (EXIT_DATA_INCOMPLETE after Ctrl-C).
#pragma once

namespace korvex::tool {

enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_UNEXPECTED = 1,       // an error inside the tool itself
    EXIT_USAGE = 2,            // the command line could not be understood
    EXIT_LIBRARY = 3,          // the library could not be loaded or lacks a function
    EXIT_NO_UNIT = 4,          // the unit could not be opened, or list found none
    EXIT_REFUSED = 5,          // a value the unit does not take, however given
    EXIT_UNIT_FAILED = 6,      // the unit failed during the command (transfer, ...)
    EXIT_DATA_INCOMPLETE = 7,  // samples were lost, or the acquisition ended early
    EXIT_OUTPUT = 8,           // the output could not be written
    EXIT_TIMEOUT = 9,          // --timeout passed: no trigger, or the scans stopped coming
    EXIT_INTERRUPTED = 130     // stopped by Ctrl-C (128 + SIGINT; SIGTERM: 143)
};

}  // namespace korvex::tool
