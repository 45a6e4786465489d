/* SPDX-License-Identifier: MIT */
// Ctrl-C during an acquisition: the first SIGINT (or SIGTERM) only asks the
// run to stop, so that it can stop the unit, fetch and write what the rings
// hold and close the unit. A second one ends the process at once. A closed
// output pipe shows as a failed write (EPIPE) rather than by SIGPIPE, so the
// run still stops the unit before it ends.
#pragma once

namespace korvex::tool {

void Interrupt_Watch_Begin();

// The signal that asked to stop, or 0 while none has.
int Interrupt_Signal();

}  // namespace korvex::tool
