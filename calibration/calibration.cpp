// SPDX-License-Identifier: MIT
#include "calibration/calibration.h"

#include <cstring>

#include "core/unit_exchange.h"

namespace korvex {

// Zeroes *received before any check, so each failure return leaves it 0; a failed transfer still
// ends as STATUS_OK when its short reply proves to be the unit's own.
StatusCode Calibration_Block_Read(UnitSlot& slot, std::size_t* received) {
    *received = 0;
    if (slot.is_open.load() != 1 || slot.usb == nullptr) return STATUS_NOT_OPEN;
    std::memset(slot.cal_block, 0, sizeof slot.cal_block);
    std::uint8_t request[1] = {CMD_CAL_READ};
    ExchangeDetail detail;
    const StatusCode status = Transfer_Pair(*slot.usb, request, sizeof request, slot.cal_block,
                                            sizeof slot.cal_block, &detail, slot.unit_id);
    // A block shorter than asked is the unit's own when nothing came after
    // it in the quiet time; something that did shows it was another reply.
    const bool own_short_block =
        detail.reply_short && detail.discarded_known && detail.discarded_bytes == 0 && !detail.gone;
    if (status != STATUS_OK && !own_short_block) return status;
    *received = detail.reply_bytes;
    return STATUS_OK;
}

StatusCode Calibration_Load(UnitSlot& slot) {
    std::size_t received = 0;
    const StatusCode status = Calibration_Block_Read(slot, &received);
    if (status != STATUS_OK) return status;
    // Shows only in the copy that Korvex_Calibration_Block_Get hands out, as the derivation starts
    // at byte 14.
    slot.cal_block[3] = 0;
    // The signature alone is not enough: a reply cut at 20 bytes still bears it, but the span word
    // of setting 1 (bytes 20 and 21) would read 0 and give an infinite gain. The last word needed,
    // setting 6's span, ends at byte 41.
    const bool usable =
        received >= CAL_BLOCK_USED_BYTES && Calibration_Signature_Present(slot.cal_block);
    const RangeCoefficients c =
        usable ? Coefficients_Derive(slot.cal_block) : Coefficients_Default();
    std::memcpy(slot.range_offset, c.offset, sizeof slot.range_offset);
    std::memcpy(slot.range_gain, c.gain, sizeof slot.range_gain);
    slot.cal_from_block = usable ? 1 : 0;
    return STATUS_OK;
}

}  // namespace korvex
