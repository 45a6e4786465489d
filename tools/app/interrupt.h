/* SPDX-License-Identifier: MIT */
// Ctrl-C during an acquisition: the first SIGINT (or SIGTERM) only asks the
// run to stop, so that it can stop the unit, fetch and write what the rings
// hold and close the unit. A second one ends the process at once. (A closed
// output pipe is a failed write, not SIGPIPE: standard_output.h.)
#pragma once

namespace korvex::tool {

void Interrupt_Watch_Begin();

// The signal that asked to stop, or 0 while none has.
int Interrupt_Signal();

// The exit status of a command that such a signal ended, whichever the
// command: 128 + the signal, EXIT_INTERRUPTED (130) for Ctrl-C, 143 for
// SIGTERM; EXIT_INTERRUPTED while none has come.
int Interrupt_Exit_Code();

}  // namespace korvex::tool
