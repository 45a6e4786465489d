/* SPDX-License-Identifier: MIT */
// The one place where libusb's results become the seam's transfer results.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace korvex::platform::libusb_backend {

// LIBUSB_SUCCESS -> OK, LIBUSB_ERROR_TIMEOUT -> TIMED_OUT,
// LIBUSB_ERROR_NO_DEVICE -> GONE, every other error -> FAILED.
TransferStatus Transfer_Status_From(int libusb_result);

inline TransferResult Transfer_Result_From(int libusb_result, std::size_t moved) {
    return TransferResult{Transfer_Status_From(libusb_result), moved};
}

}  // namespace korvex::platform::libusb_backend
