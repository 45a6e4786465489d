/* SPDX-License-Identifier: MIT */
// The one place where Win32 error codes become the seam's transfer results.
#pragma once

#include <windows.h>

#include "platform/platform.h"

namespace korvex::platform::windows {

// The result of a WinUSB call that returned FALSE with GetLastError() ==
// `error`.
TransferStatus Transfer_Status_From_Error(DWORD error);

}  // namespace korvex::platform::windows
