// SPDX-License-Identifier: MIT
#include "platform/windows/transfer_status.h"

namespace korvex::platform::windows {

TransferStatus Transfer_Status_From_Error(DWORD error) {
    switch (error) {
        // PIPE_TRANSFER_TIMEOUT ran out; WinUSB cancelled the transfer.
        case ERROR_SEM_TIMEOUT: return TransferStatus::TIMED_OUT;
        // What WinUSB and the I/O manager report once the device has been
        // removed: the handle stays, every request on it fails.
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_BAD_COMMAND:
        case ERROR_FILE_NOT_FOUND: return TransferStatus::GONE;
        // ERROR_GEN_FAILURE is a stalled pipe as often as a vanished device: the
        // pipe reset of the next probe or open may clear it, so it stays a plain
        // failure. So does everything else.
        default: return TransferStatus::FAILED;
    }
}

}  // namespace korvex::platform::windows
