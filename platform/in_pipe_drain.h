/* SPDX-License-Identifier: MIT */
// The drain half of an IN pipe reset on a real bus (UsbInterface::
// In_Pipe_Reset): whatever the unit still has queued for the host only
// leaves it by being read, so the reset reads and throws it away.
#pragma once

#include "platform/platform.h"

namespace korvex::platform {

// Reads from `usb`'s IN pipe, IN_PIPE_DRAIN_READ_MS at a time in reads of
// whole packets, until a read times out having brought nothing, and throws
// what came away. OK with `moved` the bytes thrown away (an empty reply, a
// read that completes with nothing, is thrown away too); FAILED when a read
// fails or a limit of platform.h is reached with data still coming; GONE.
// A timed-out read whose count the platform does not know is taken as one
// that brought nothing.
TransferResult In_Pipe_Drain(UsbInterface& usb);

}  // namespace korvex::platform
