// SPDX-License-Identifier: MIT
#include "platform/libusb/usb_error.h"

#include <libusb.h>

namespace korvex::platform::libusb_backend {

TransferStatus Transfer_Status_From(int libusb_result) {
    switch (libusb_result) {
        case LIBUSB_SUCCESS: return TransferStatus::OK;
        case LIBUSB_ERROR_TIMEOUT: return TransferStatus::TIMED_OUT;
        case LIBUSB_ERROR_NO_DEVICE: return TransferStatus::GONE;
        default:
            // Stall (PIPE), OVERFLOW, IO, INTERRUPTED, NO_MEM...: the transfer
            // failed, the device may still be there.
            return TransferStatus::FAILED;
    }
}

}  // namespace korvex::platform::libusb_backend
